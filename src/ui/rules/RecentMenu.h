#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skivora {

// A recent move as the engine lists it, newest first.
struct RecentMove {
    // The item's name in the target folder.
    std::u16string Name;
    std::u16string TargetPath;
    // No longer in the target as it arrived: there is nothing to show or take back.
    bool Gone = false;
};

// One entry of the tray's "Recently moved" submenu, each of which opens a submenu of
// RecentEntryCommands.
struct RecentMenuEntry {
    // "&1 report.pdf — Documents/Skivora": a digit as the access key, the name in the
    // target, and the folder it went to as the user knows it (FolderAsShown), with
    // every "&" of the name and the folder doubled so that it shows as itself.
    std::u16string Caption;
    bool Enabled = true;
};

enum class RecentCommand { ShowInFolder, PutBack };

struct RecentCommandItem {
    RecentCommand Command;
    std::u16string_view Caption;
};

// A name longer than this is cut, with an ellipsis, so that one item cannot make the
// menu wider than the screen; the folder, which tells where to look, is kept whole.
inline constexpr std::size_t RecentNameShown = 60;

std::vector<RecentMenuEntry> RecentMenuEntries(const std::vector<RecentMove>& moves,
                                               std::u16string_view homeFolder);

// What each entry's submenu offers, in order.
std::vector<RecentCommandItem> RecentEntryCommands();

// The folder that holds path: everything before its last delimiter, that delimiter kept.
std::u16string ParentFolder(std::u16string_view path);

}  // namespace skivora
