#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skivora {

// A folder as the user knows it: relative to the home folder when it lies inside it,
// and by its full path otherwise (the home folder itself included); a trailing
// delimiter is left out. An empty home, one that the system cannot name, leaves every
// path full.
std::u16string FolderAsShown(std::u16string_view folder, std::u16string_view homeFolder);

// The text of the note shown after a batch moved anything: "3 files moved to
// Documents/Skivora", the target as FolderAsShown names it.
std::u16string MoveNoticeText(std::int32_t count, std::u16string_view targetFolder,
                              std::u16string_view homeFolder);

// The question before a tidy of the Desktop: "Move 37 items from the Desktop to
// Documents/Skivora?", the target as FolderAsShown names it.
std::u16string TidyQuestion(std::size_t count, std::u16string_view targetFolder,
                            std::u16string_view homeFolder);
// What a tidy says instead of its question when it would take nothing.
inline constexpr std::u16string_view NothingToTidy = u"Nothing on the Desktop to tidy.";

}  // namespace skivora
