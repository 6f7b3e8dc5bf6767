/*
 * Turns the client area's size into pixel boxes for the main window's controls, in two steps.
 * MeasurePages first works out the edges and areas that several controls share; the functions in
 * the table then derive each box from that frame alone, calling no window function. A new size or
 * splitter position therefore needs a fresh frame before any box is asked for. Nothing here keeps
 * state between calls, and controls that must line up do so because they read the same measure.
 */
#include "ui/win32/MainPages.h"

#include "MainIds.h"

namespace skivora {

namespace {

// The button row's left edges, 85, 166 and 247, are written out from this width plus a gap of 6,
// so a new width means changing them too.
constexpr int kButton = 75;

// A group with an entry field across its top, a list under it and a column of buttons
// to the list's right.
constexpr ControlBox GroupEdit(const ControlBox& g) {
    // The field ends 37 pixels below the group's top, 4 above the list and the first button, which
    // both start at 41.
    return {g.X + 8, g.Y + 16, g.Width - 16, 21};
}
// The width leaves a margin of 8 on both sides, the button column and a gap of 6. In a group 300
// wide the list takes 203 pixels, from 8 to 211, and the buttons start at 217.
constexpr ControlBox GroupList(const ControlBox& g) {
    return {g.X + 8, g.Y + 41, g.Width - 16 - kButton - 6, g.Height - 41 - 8};
}
// Rows count from 0 and are 29 apart, a button's 25 plus a gap of 4, so row 2 starts 99 below the
// group's top.
constexpr ControlBox GroupButton(const ControlBox& g, int row) {
    return {g.X + g.Width - 8 - kButton, g.Y + 41 + 29 * row, kButton, 25};
}

using F = const PageFrame&;

// Same row step as GroupButton, but measured from the list, as this page has no group box around
// it.
constexpr ControlBox RuleButton(F f, int row) {
    return {f.SortList.X + f.SortList.Width + 6, f.SortList.Y + 29 * row, kButton, 25};
}

// clang-format off
constexpr PageControl kControls[] = {
    // The button row and the page control, on every page.
    {IDC_SAVE,  kEveryPage, [](F f) { return ControlBox{4, f.RowTop + 2, kButton, 25}; }},
    {IDC_HIDE,  kEveryPage, [](F f) { return ControlBox{85, f.RowTop + 2, kButton, 25}; }},
    {IDC_ABOUT, kEveryPage, [](F f) { return ControlBox{166, f.RowTop + 2, kButton, 25}; }},
    {IDC_EXIT,  kEveryPage, [](F f) { return ControlBox{247, f.RowTop + 2, kButton, 25}; }},
    {IDC_PAGES, kEveryPage, [](F f) { return ControlBox{4, 4, f.ClientWidth - 8, f.RowTop - 6}; }},

    // "Files"
    {IDC_EXTENSION_GROUP,    0, [](F f) { return f.ExtensionGroup; }},
    {IDC_ADD_EXTENSION_EDIT, 0, [](F f) { return GroupEdit(f.ExtensionGroup); }},
    {IDC_EXTENSION_LIST,     0, [](F f) { return GroupList(f.ExtensionGroup); }},
    {IDC_ADD_EXTENSION,      0, [](F f) { return GroupButton(f.ExtensionGroup, 0); }},
    {IDC_REMOVE_EXTENSION,   0, [](F f) { return GroupButton(f.ExtensionGroup, 1); }},
    {IDC_SPLITTER,           0, [](F f) { return ControlBox{f.SplitX - 2, f.Page.Y + 4, 4, f.ListsHeight}; }},
    {IDC_FILE_GROUP,         0, [](F f) { return f.FileGroup; }},
    {IDC_ADD_FILE_EDIT,      0, [](F f) { return GroupEdit(f.FileGroup); }},
    {IDC_FILE_LIST,          0, [](F f) { return GroupList(f.FileGroup); }},
    {IDC_ADD_FILE,           0, [](F f) { return GroupButton(f.FileGroup, 0); }},
    {IDC_REMOVE_FILE,        0, [](F f) { return GroupButton(f.FileGroup, 1); }},
    // Two lines under the lists for what always stays.
    {IDC_KEPT_NOTE,          0, [](F f) { return ControlBox{f.Page.X + 8, f.Page.Y + 4 + f.ListsHeight + 2, f.Page.Width - 16, 26}; }},
    {IDC_RENAME_FILE,        0, [](F f) { return ControlBox{f.Page.X + 8, f.StripTop + 4, 110, 17}; }},
    {IDC_MOVE_RENAMED,       0, [](F f) { return ControlBox{f.Page.X + 124, f.StripTop + 4, f.Page.Width - 132, 17}; }},

    // "Folders"
    {IDC_FOLDER_GROUP,       1, [](F f) { return f.FolderGroup; }},
    {IDC_DESTINATION_EDIT,   1, [](F f) { return GroupEdit(f.FolderGroup); }},
    {IDC_FOLDER_TREE,        1, [](F f) { return GroupList(f.FolderGroup); }},
    {IDC_BROWSE,             1, [](F f) { return GroupButton(f.FolderGroup, 0); }},
    {IDC_ADD_FOLDER,         1, [](F f) { return GroupButton(f.FolderGroup, 1); }},
    {IDC_REMOVE_FOLDER,      1, [](F f) { return GroupButton(f.FolderGroup, 2); }},
    {IDC_OPEN,               1, [](F f) { return GroupButton(f.FolderGroup, 3); }},
    {IDC_MOVE_FOLDER,        1, [](F f) { return ControlBox{f.Page.X + 8, f.StripTop + 4, 96, 17}; }},
    {IDC_RENAME_FOLDER,      1, [](F f) { return ControlBox{f.Page.X + 108, f.StripTop + 4, 108, 17}; }},
    {IDC_DELAY_LABEL,        1, [](F f) { return ControlBox{f.Page.X + 222, f.StripTop + 6, 52, 13}; }},
    {IDC_DELAY_EDIT,         1, [](F f) { return ControlBox{f.Page.X + 276, f.StripTop + 2, 50, 21}; }},
    {IDC_DELAY_SPIN,         1, nullptr},

    // "Miscellaneous"
    {IDC_LOG_FILE_LABEL,     2, [](F f) { return ControlBox{f.Page.X + 4, f.Page.Y + 4, f.Page.Width - 8, 28}; }},
    {IDC_SEARCH_PANEL,       2, [](F f) { return ControlBox{f.Page.X + 4, f.SearchTop, f.PanelWidth, 62}; }},
    {IDC_SEARCH_EDIT,        2, [](F f) { return ControlBox{f.Page.X + 10, f.SearchTop + 6, f.PanelWidth - 12, 21}; }},
    {IDC_DIRECTION_GROUP,    2, [](F f) { return ControlBox{f.Page.X + 10, f.SearchTop + 28, 110, 30}; }},
    {IDC_UP,                 2, [](F f) { return ControlBox{f.Page.X + 18, f.SearchTop + 41, 40, 14}; }},
    {IDC_DOWN,               2, [](F f) { return ControlBox{f.Page.X + 62, f.SearchTop + 41, 50, 14}; }},
    {IDC_SEARCH,             2, [](F f) { return ControlBox{f.Page.X + 4 + f.PanelWidth - 6 - 85, f.SearchTop + 32, 85, 25}; }},
    {IDC_VIEW_LOG,           2, [](F f) { return ControlBox{f.Page.X + f.Page.Width - 4 - kButton, f.SearchTop, kButton, 25}; }},
    {IDC_CLEAR_LOG,          2, [](F f) { return ControlBox{f.Page.X + f.Page.Width - 4 - kButton, f.SearchTop + 31, kButton, 25}; }},
    {IDC_LOG_MEMO,           2, [](F f) { return ControlBox{f.Page.X + 4, f.MemoTop, f.Page.Width - 8, f.NotesTop - 6 - f.MemoTop}; }},
    {IDC_NOTES_GROUP,        2, [](F f) { return ControlBox{f.Page.X + 4, f.NotesTop, f.Page.Width - 8, 62}; }},
    {IDC_TAKE_NOTES,         2, [](F f) { return ControlBox{f.Page.X + 12, f.NotesTop + 16, 88, 17}; }},
    {IDC_SAVE_NOTE_FILES,    2, [](F f) { return ControlBox{f.Page.X + 104, f.NotesTop + 16, 104, 17}; }},
    {IDC_NOTES_LINE,         2, [](F f) { return ControlBox{f.Page.X + 214, f.NotesTop + 14, 2, 22}; }},
    {IDC_SHOW_ICON,          2, [](F f) { return ControlBox{f.Page.X + 222, f.NotesTop + 16, f.Page.Width - 234, 17}; }},
    {IDC_NOTIFY,             2, [](F f) { return ControlBox{f.Page.X + 12, f.NotesTop + 38, 196, 17}; }},

    // "Sorting"
    {IDC_SORT_NOTE,          3, [](F f) { return ControlBox{f.Page.X + 8, f.Page.Y + 6, f.Page.Width - 16, 40}; }},
    {IDC_SORT_LIST,          3, [](F f) { return f.SortList; }},
    {IDC_ADD_RULE,           3, [](F f) { return RuleButton(f, 0); }},
    {IDC_EDIT_RULE,          3, [](F f) { return RuleButton(f, 1); }},
    {IDC_REMOVE_RULE,        3, [](F f) { return RuleButton(f, 2); }},
    {IDC_RULE_UP,            3, [](F f) { return RuleButton(f, 3); }},
    {IDC_RULE_DOWN,          3, [](F f) { return RuleButton(f, 4); }},
    {IDC_ADD_COMMON_RULES,   3, [](F f) { return ControlBox{f.SortList.X, f.SortList.Y + f.SortList.Height + 6, 120, 25}; }},
};
// clang-format on

}  // namespace

// Nothing is clamped: the caller has to pass a page and a split large enough for every width and
// height to stay positive. The log, for one, gets page.Height - 176.
PageFrame MeasurePages(int clientWidth, int clientHeight, const ControlBox& page, double split) {
    PageFrame f;
    f.ClientWidth = clientWidth;
    f.RowTop = clientHeight - 28;
    f.Page = page;
    f.StripTop = page.Y + page.Height - 24;
    // From 4 below the page's top down to the strip, which "Folders" fills with its one group.
    const int groupsHeight = f.StripTop - page.Y - 4;
    // The cast drops the fraction. With page.X 0, a width of 408 and a split of 0.5, this gives 4
    // + 200 = 204.
    f.SplitX = page.X + 4 + static_cast<int>((page.Width - 8) * split);
    // Takes off the note's 26 pixels and the gap of 2 above it, so the note ends exactly at
    // StripTop.
    f.ListsHeight = groupsHeight - 26 - 2;
    // Both groups stop 2 pixels short of SplitX, leaving room for the splitter's 4. With SplitX at
    // 204 the left group ends at 202 and the right one starts at 206.
    f.ExtensionGroup = {page.X + 4, page.Y + 4, f.SplitX - 2 - (page.X + 4), f.ListsHeight};
    f.FileGroup = {f.SplitX + 2, page.Y + 4, page.X + page.Width - 4 - (f.SplitX + 2),
                   f.ListsHeight};
    f.FolderGroup = {page.X + 4, page.Y + 4, page.Width - 8, groupsHeight};
    f.SearchTop = page.Y + 36;
    // Leaves the View log and Clear log column free at the right, with a gap of 6.
    f.PanelWidth = page.Width - 8 - kButton - 6;
    // 62 is the search panel's height in the table, and both must change together.
    f.MemoTop = f.SearchTop + 62 + 6;
    // The notes group is 62 high as well and ends 4 above the page's foot.
    f.NotesTop = page.Y + page.Height - 4 - 62;
    // The height leaves 50 above for the note and, below, a gap of 6, the 25 of Add common rules
    // and a margin of 4.
    f.SortList = {page.X + 8, page.Y + 50, page.Width - 16 - kButton - 6,
                  page.Height - 50 - 4 - 25 - 6};
    return f;
}

// The table has static storage, so the span stays valid for the whole run. Place is null for
// IDC_DELAY_SPIN, so test it before calling.
std::span<const PageControl> PageControls() {
    return kControls;
}

}  // namespace skivora
