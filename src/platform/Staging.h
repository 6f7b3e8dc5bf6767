#pragma once

#include <string>

#include "platform/System.h"

namespace skivora::platform {

// Clears what a copy to another file system left in folder when the program was ended
// in the middle of it: the hidden staging folders that this program made and marked,
// and that no running copy holds. Anything else stays, whatever its name; removal
// never follows a link or leaves the staging folder. 0, or the first reason a marked
// folder could not be removed. (Made by the moves in Transfer.h.)
ErrorCode RemoveStagingDebris(const std::u16string& folder);

}  // namespace skivora::platform
