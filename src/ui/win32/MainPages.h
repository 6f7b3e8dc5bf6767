#pragma once

#include <span>

namespace skivora {

// A control's place in the main window's client area, in pixels.
struct ControlBox {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// What the main window's controls are placed from, worked out from the client area's
// size whenever it changes: the page area inside the tabs and the measures that several
// controls share.
struct PageFrame {
    int ClientWidth = 0;
    // The button row's top, under the pages.
    int RowTop = 0;
    // The page area inside the page control, under its tabs.
    ControlBox Page;
    // The strip of boxes at the foot of "Files" and "Folders".
    int StripTop = 0;
    // "Files": the two exclusion groups with the splitter between, the note under them.
    int SplitX = 0;
    int ListsHeight = 0;
    ControlBox ExtensionGroup;
    ControlBox FileGroup;
    // "Folders"
    ControlBox FolderGroup;
    // "Miscellaneous": the search strip, the log under it and the notes at the foot.
    int SearchTop = 0;
    int PanelWidth = 0;
    int MemoTop = 0;
    int NotesTop = 0;
    // "Sorting": the note across the top, the list under it with its buttons to the
    // right, and Add common rules at the foot.
    ControlBox SortList;
};

// page is the client area less the button row, with the page control's tabs taken off;
// split is the share of the page's width left of the "Files" splitter.
PageFrame MeasurePages(int clientWidth, int clientHeight, const ControlBox& page, double split);

inline constexpr int kEveryPage = -1;
inline constexpr int kPageCount = 4;

// Every control of the main window (MainIds.h): the page that shows it (0 "Files",
// 1 "Folders", 2 "Miscellaneous", 3 "Sorting", or every page) and where it goes. A control without
// a place follows another one (the delay's arrows follow their field). A control shown
// on one page is hidden on the others.
struct PageControl {
    int Id;
    int Page;
    ControlBox (*Place)(const PageFrame&);
};

std::span<const PageControl> PageControls();

}  // namespace skivora
