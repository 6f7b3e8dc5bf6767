/*
 * Builds the sentences about moved and tidied files, each ending in a folder name shortened by
 * FolderAsShown. Both paths lose their trailing delimiters first, so the home folder itself and
 * folders inside it can be told apart by length alone.
 */
#include "ui/rules/NoticeText.h"

#include <algorithm>
#include <cstdint>

#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

// Stops at one character, so the root "/" stays "/" instead of becoming empty.
std::u16string_view WithoutTrailingDelimiters(std::u16string_view path) {
    while (path.size() > 1 && path.back() == platform::PathDelimiter) {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

std::u16string FolderAsShown(std::u16string_view folder, std::u16string_view homeFolder) {
    folder = WithoutTrailingDelimiters(folder);
    if (homeFolder.empty()) {
        return std::u16string(folder);
    }
    homeFolder = WithoutTrailingDelimiters(homeFolder);
    // "/home/al" is not inside "/home/alex": the home's name has to end at a delimiter.
    const std::u16string prefix = platform::WithTrailingDelimiter(std::u16string(homeFolder));
    // Where names ignore case, so does the home's part of the path.
    if (folder.size() > prefix.size() &&
        platform::NameKey(folder.substr(0, prefix.size())) == platform::NameKey(prefix)) {
        // With home "/home/al" the prefix is "/home/al/", so "/home/al/Docs/" gives "Docs".
        return std::u16string(folder.substr(prefix.size()));
    }
    return std::u16string(folder);
}

std::u16string MoveNoticeText(std::int32_t count, std::u16string_view targetFolder,
                              std::u16string_view homeFolder) {
    return platform::Decimal(count) + (count == 1 ? u" file moved to " : u" files moved to ") +
           FolderAsShown(targetFolder, homeFolder);
}

std::u16string TidyQuestion(std::size_t count, std::u16string_view targetFolder,
                            std::u16string_view homeFolder) {
    // Clamped before the cast, so a count beyond INT32_MAX shows as that maximum and cannot turn
    // negative.
    const auto shown = static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX));
    return u"Move " + platform::Decimal(shown) + (count == 1 ? u" item" : u" items") +
           u" from the Desktop to " + FolderAsShown(targetFolder, homeFolder) + u"?";
}

}  // namespace skivora
