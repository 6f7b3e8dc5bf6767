#include "ui/rules/TrayMenu.h"

namespace skivora {

std::vector<TrayMenuItem> TrayMenuItems(const PauseState& pause, bool canUndo) {
    const TrayMenuItem separator;
    return {
        {TrayCommand::Explore, u"&Explore"},
        {TrayCommand::Open, u"&Open"},
        {TrayCommand::Select, u"Se&lect"},
        separator,
        {TrayCommand::ViewLog, u"View log"},
        {TrayCommand::Undo, u"&Undo last move", false, false, canUndo},
        separator,
        {TrayCommand::Show, u"&Show", true, pause.WindowShown()},
        separator,
        {TrayCommand::Pause, u"&Pause", true, pause.UserPaused(), pause.PauseEnabled()},
        separator,
        {TrayCommand::Exit, u"&Exit"},
    };
}

}  // namespace skivora
