#pragma once

#include <string>

#include "settings/Options.h"

namespace skivora {

// Why nothing may go to the target folder now, as the one report line that says so;
// empty when the target may be used. A target that is the watched folder itself would
// turn every clash into a rename or a delete of the new item, and an unset target
// would send the Desktop into the root folder.
std::u16string RefuseTarget(const TransferSettings& settings, const std::u16string& desktop);

}  // namespace skivora
