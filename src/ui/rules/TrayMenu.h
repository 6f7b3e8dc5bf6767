#pragma once

#include <string_view>
#include <vector>

#include "ui/rules/PauseState.h"

namespace skivora {

// The tray menu's items, in order. Each window set makes its own menu from this list:
// the captions, which items carry a check mark and which are greyed are decided here.
enum class TrayCommand {
    Separator,
    Explore,
    Open,
    Select,
    ViewLog,
    Undo,
    Recent,
    Tidy,
    Show,
    Pause,
    Exit
};

struct TrayMenuItem {
    TrayCommand Command = TrayCommand::Separator;
    // With "&" before the access key; empty for a separator.
    std::u16string_view Caption;
    bool Checkable = false;
    bool Checked = false;
    bool Enabled = true;
};

// What the engine said as the menu last opened: whether its latest batch can be taken
// back, whether it lists any recent move, and whether a tidy is running.
struct EngineFacts {
    bool CanUndo = false;
    bool HasRecent = false;
    bool Tidying = false;
};

// Select opens the submenu of target folders (SelectMenuItems), Recent the submenu of
// recent moves (RecentMenuEntries). The state lives in check marks and enabled states,
// never in captions: Show is checked while the window is shown, Pause while the user
// paused, and Pause is greyed while the window holds the pause. Undo is enabled when the
// engine can take back its latest batch, Recent while it lists a move; Tidy is greyed
// while a tidy runs and while anything pauses the moves, which it would not wait for.
std::vector<TrayMenuItem> TrayMenuItems(const PauseState& pause, const EngineFacts& engine);

}  // namespace skivora
