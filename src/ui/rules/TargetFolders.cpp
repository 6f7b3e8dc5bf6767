/*
 * Converts between the stored target folders, one destination plus a list of alternates, and the
 * flat lists with a check mark that the page and the tray menu show. Page edits change only the
 * list until StoreTargetFolders writes it back, leaving publishing and saving to its caller.
 * SelectTargetFolder instead changes the settings at once and then adjusts the check mark in the
 * page's list.
 */
#include "ui/rules/TargetFolders.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

TargetFolderList TargetFoldersFromOptions(const TOptions& options) {
    TargetFolderList list{{options.DestinationFolder, true}};
    for (const auto& folder : options.AlternateFolders) {
        list.push_back({folder, false});
    }
    return list;
}

std::optional<std::u16string> FolderToAdd(std::u16string_view typed, const TargetFolderList& list) {
    const std::u16string candidate =
        platform::NameKey(platform::WithTrailingDelimiter(std::u16string(typed)));
    // Listed paths are compared through NameKey but without adding a delimiter, so this relies on
    // their already ending in one.
    const bool listed = std::any_of(list.begin(), list.end(), [&](const TargetFolder& folder) {
        return platform::NameKey(folder.Path) == candidate;
    });
    if (listed || !platform::FolderExists(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

std::optional<std::u16string> EditedFolder(std::u16string_view text) {
    if (!platform::FolderExists(std::u16string(text))) {
        return std::nullopt;
    }
    return platform::WithTrailingDelimiter(std::u16string(text));
}

void RemoveSelectedFolders(TargetFolderList& list, const std::vector<bool>& selected) {
    // A flag list shorter than the folder list is allowed: entries beyond its end count as not
    // selected.
    const auto isSelected = [&](std::size_t i) { return i < selected.size() && selected[i]; };
    TargetFolderList kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!isSelected(i)) {
            kept.push_back(list[i]);
        }
    }
    // With every entry selected nothing is removed, not even part of the selection.
    if (kept.empty()) {
        return;
    }
    const bool checked = std::any_of(kept.begin(), kept.end(),
                                     [](const TargetFolder& folder) { return folder.Checked; });
    if (!checked) {
        kept.front().Checked = true;
    }
    list = std::move(kept);
}

// An index past the end leaves no entry checked.
void CheckFolder(TargetFolderList& list, std::size_t index) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].Checked = i == index;
    }
}

// At most one entry may be checked: a second would overwrite the first as the target, and the
// first would not be among the alternates either.
void StoreTargetFolders(const TargetFolderList& list, TOptions& options) {
    options.AlternateFolders.clear();
    for (const auto& folder : list) {
        if (folder.Checked) {
            options.DestinationFolder = folder.Path;
        } else {
            options.AlternateFolders.push_back(folder.Path);
        }
    }
}

std::vector<SelectItem> SelectMenuItems(const TOptions& options) {
    std::vector<SelectItem> items{{options.DestinationFolder, true}};
    for (const auto& folder : options.AlternateFolders) {
        items.push_back({folder, false});
    }
    return items;
}

std::u16string SelectMenuText(std::u16string_view path) {
    std::u16string text;
    text.reserve(path.size());
    for (const char16_t c : path) {
        if (c == u'&') {
            text += u'&';
        }
        text += c;
    }
    return text;
}

// The path must not view a string held in options, because the alternates are rearranged before
// its last use; the items of SelectMenuItems hold copies. With target A and alternates B and C,
// choosing B makes B the target and leaves C and A.
bool SelectTargetFolder(std::u16string_view path, TOptions& options, TargetFolderList& list) {
    if (path == options.DestinationFolder) {
        return false;
    }
    const std::u16string key = platform::NameKey(path);
    auto& alternates = options.AlternateFolders;
    const auto found = std::find_if(
        alternates.begin(), alternates.end(),
        [&](const std::u16string& folder) { return platform::NameKey(folder) == key; });
    // Taken out so that the new target is not listed as an alternate too; a path that is no
    // alternate still becomes the target.
    if (found != alternates.end()) {
        alternates.erase(found);
    }
    // The former target has to be stored before the next line overwrites it.
    alternates.push_back(options.DestinationFolder);
    options.DestinationFolder = std::u16string(path);
    options.Publish();

    // The list's entries are compared exactly, on every system: the item's path came from
    // the settings, as the entry's did.
    const auto checked = std::find_if(list.begin(), list.end(),
                                      [](const TargetFolder& folder) { return folder.Checked; });
    // Unchecked even if no entry matches the new path. The list then has no checked entry, and
    // StoreTargetFolders leaves the target as it is.
    if (checked != list.end()) {
        checked->Checked = false;
    }
    const auto entry = std::find_if(
        list.begin(), list.end(), [&](const TargetFolder& folder) { return folder.Path == path; });
    if (entry != list.end()) {
        entry->Checked = true;
    }
    options.Save();
    // True says that the target changed, not that the file was written.
    return true;
}

}  // namespace skivora
