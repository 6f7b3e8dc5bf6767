#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace skivora {

// The Folders page's list of target folders: the target and the alternates, each with a
// radio button, exactly one of them checked unless a tray click moved the target to a
// folder that the list no longer holds. The list follows the settings only when it is
// made; afterwards it changes by the user's edits, and the settings by Save.
struct TargetFolder {
    std::u16string Path;
    bool Checked = false;
};
using TargetFolderList = std::vector<TargetFolder>;

// The target first and checked, then the alternates in their order.
TargetFolderList TargetFoldersFromOptions(const TOptions& options);

// The path that the page's Add appends for the typed text, or nullopt when it appends
// nothing: the text with a trailing delimiter, when no listed path is the same and it
// names an existing folder. Where the system ignores case in names, the path is
// compared and kept in lower case; elsewhere a name in another case is another folder,
// so it is compared exactly and kept as typed.
std::optional<std::u16string> FolderToAdd(std::u16string_view typed, const TargetFolderList& list);

// The path that an edit in place gives a listed folder, or nullopt when the edit is
// dropped (the text names no existing folder). Kept as typed, with a trailing delimiter.
std::optional<std::u16string> EditedFolder(std::u16string_view text);

// The page's Remove, given which entries are selected: never empties the list, and when
// the checked entry goes, the first one left is checked.
void RemoveSelectedFolders(TargetFolderList& list, const std::vector<bool>& selected);

// A click on an entry's radio button: that entry alone is checked, also when it was
// checked already.
void CheckFolder(TargetFolderList& list, std::size_t index);

// What Save takes from the list: the checked entry becomes the target (the target stays
// when none is checked) and the others the alternates, in list order.
void StoreTargetFolders(const TargetFolderList& list, TOptions& options);

// The tray's Select submenu: one radio item per folder, the target first and checked,
// then the alternates in their order.
struct SelectItem {
    std::u16string Path;
    bool Checked = false;
};
std::vector<SelectItem> SelectMenuItems(const TOptions& options);

// An item's text in a menu that makes "&" an access key: the path shows as it is.
std::u16string SelectMenuText(std::u16string_view path);

// A click on the Select item of a folder that is not the target: the folder becomes the
// target at once (published to the engine, and the settings file written), the former
// target goes to the end of the alternates, and the page's check mark moves to the
// entry of that path, if any. Returns false, changing nothing, for the target's own item.
// The submenu keeps its order until it is built again.
bool SelectTargetFolder(std::u16string_view path, TOptions& options, TargetFolderList& list);

}  // namespace skivora
