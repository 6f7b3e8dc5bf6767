#pragma once

#include <string>
#include <string_view>

#include "platform/System.h"

// Small helpers on native paths and descriptors that the Linux backend's files share.
namespace skivora::platform::native {

// The path without trailing slashes; the root stays "/".
std::string StripSlashes(std::string path);

// Flushes a folder's entries, so that a rename or a new name in it lasts. A folder
// that cannot be flushed (some file systems refuse) is left as it is.
void SyncFolder(const std::string& folder);

// Writes all the bytes, however many calls that takes.
ErrorCode WriteAll(int fd, std::string_view bytes);

}  // namespace skivora::platform::native
