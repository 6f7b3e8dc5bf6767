#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skivora {

// The file name of the entry in the user's autostart folder, which desktops read at
// login (the XDG autostart convention).
inline constexpr std::u16string_view AutostartFileName = u"skivora.desktop";

// The whole text of the autostart entry that starts the program at the given path at
// login. The path is quoted as a desktop entry's Exec line requires, so any path works.
std::u16string AutostartEntryText(std::u16string_view programPath);

// Whether the program starts at login, given the entry's text (nullopt when there is
// no entry). An entry that a desktop's session settings switched off (Hidden=true, or
// X-GNOME-Autostart-enabled=false) counts as off.
bool AutostartIsOn(const std::optional<std::u16string>& entryText);

}  // namespace skivora
