#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/System.h"

namespace skivora::platform {

// The folder whose entries the desktop starts at login, ending with PathDelimiter:
// "autostart" under $XDG_CONFIG_HOME when that is an absolute path, else under
// ~/.config. Empty when neither can be named.
std::u16string AutostartFolder();

// The full path of the running program's own file, as the system reports it; empty
// when it cannot be read.
std::u16string ProgramPath();

// The text of the named entry in the autostart folder, or nullopt when there is none
// (or it cannot be read). Entries are UTF-8; a byte that is not valid UTF-8 comes back
// as in Text.h.
std::optional<std::u16string> ReadAutostartEntry(std::u16string_view fileName);

// Writes the entry whole, creating the autostart folder when it is missing. The entry
// is replaced in one step, so a desktop reading it at login sees the old text or the new
// one, never a part. 0, or the reason it failed (nothing is left behind then).
ErrorCode WriteAutostartEntry(std::u16string_view fileName, std::u16string_view text);

// Removes the entry; 0 also when there was none.
ErrorCode RemoveAutostartEntry(std::u16string_view fileName);

}  // namespace skivora::platform
