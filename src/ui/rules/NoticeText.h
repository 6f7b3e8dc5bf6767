#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skivora {

// The text of the note shown after a batch moved anything: "3 files moved to
// Documents/Skivora". The target is named relative to the home folder when it lies
// inside it, and by its full path otherwise (the home folder itself included); a
// trailing delimiter is left out. An empty home, one that the system cannot name,
// leaves every path full.
std::u16string MoveNoticeText(std::int32_t count, std::u16string_view targetFolder,
                              std::u16string_view homeFolder);

}  // namespace skivora
