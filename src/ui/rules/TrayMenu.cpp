/*
 * Builds the whole tray menu afresh from the pause state and the engine's facts. Nothing is
 * remembered between calls, so a menu shows later changes only when built again.
 */
#include "ui/rules/TrayMenu.h"

namespace skivora {

std::vector<TrayMenuItem> TrayMenuItems(const PauseState& pause, const EngineFacts& engine) {
    // A default item already is a separator: no caption and no check mark.
    const TrayMenuItem separator;
    // The values after a caption are Checkable, Checked and Enabled, in that order; those left out
    // keep their defaults.
    return {
        {TrayCommand::Explore, u"&Explore"},
        {TrayCommand::Open, u"&Open"},
        {TrayCommand::Select, u"Se&lect"},
        separator,
        {TrayCommand::ViewLog, u"View log"},
        {TrayCommand::Undo, u"&Undo last move", false, false, engine.CanUndo},
        {TrayCommand::Recent, u"&Recently moved", false, false, engine.HasRecent},
        {TrayCommand::Tidy, u"&Tidy the Desktop now", false, false,
         !engine.Tidying && !pause.Paused()},
        separator,
        {TrayCommand::Show, u"&Show", true, pause.WindowShown()},
        separator,
        {TrayCommand::Pause, u"&Pause", true, pause.UserPaused(), pause.PauseEnabled()},
        separator,
        {TrayCommand::Exit, u"&Exit"},
    };
}

}  // namespace skivora
