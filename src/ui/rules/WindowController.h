#pragma once

#include <cstddef>
#include <vector>

#include "settings/Options.h"
#include "ui/rules/HotKeyCommands.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/Reach.h"
#include "ui/rules/TargetFolders.h"
#include "ui/rules/TrayMenu.h"
#include "ui/rules/Verbs.h"
#include "ui/rules/WindowView.h"

namespace skivora {

// The settings window and the tray around it, as the user drives them: every way in
// (the tray menu, the buttons, the close box, the hot keys, a later start) ends here,
// and the window set only forwards the event and draws what the view is told. It owns
// the user's pause decisions and sets the engine's gate from them.
class WindowController {
public:
    WindowController(TOptions& options, WindowView& view);
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    const PauseState& Pause() const { return pause_; }
    // True once Exit has let the window close.
    bool Exiting() const { return exiting_; }

    // Shows the hidden window, hides the shown one: the tray's Show, the Hide button, a
    // double click on the icon and the H hot key.
    void ToggleWindow();
    void TakeWindowStep(WindowStep step);
    // A later start asked this copy for something; each goes the way of the tray menu's
    // item for it.
    void TakeRemoteAction(RemoteAction action, TrayKind tray);
    // The program's start: shows the window when no tray can hold the icon.
    void ShowAtStart(TrayKind tray, bool hasScreen);
    // The close box, or the system asking the window to close: true when the window may
    // close; otherwise it only hides.
    bool CloseRequested();

    // The tray's Pause; nothing happens while it is greyed.
    void TogglePause();
    // The Show icon item and the I hot key: the icon's setting changes and is saved at
    // once, unlike the page's box, which waits for Save.
    void ToggleIcon();
    // Every way out (the menu, the button, the hot key, a stop request, the session's
    // end).
    void Exit();
    void HotKey(const HotKeyPress& press);

    std::vector<TrayMenuItem> TrayMenu(bool canUndo) const;
    // The tray menu's commands but Select's items and Undo, which the engine answers.
    void RunTrayCommand(TrayCommand command);

    // Makes the Select submenu again from the settings, after Save or at the start.
    void BuildSelectMenu();
    const std::vector<SelectItem>& SelectItems() const { return selectItems_; }
    // A click on a Select item; the target's own item changes nothing.
    void SelectClicked(std::size_t index);

    // The Folders page's Open: the first selected folder, else the target.
    void OpenClicked(const std::vector<bool>& selected);

    // The log page's View log: the file's text, or the error while there is no file.
    void ViewLogClicked();

private:
    void ShowPauseState();

    TOptions& options_;
    WindowView& view_;
    PauseState pause_;
    // Kept between Saves: only its check mark moves on a click.
    std::vector<SelectItem> selectItems_;
    bool exiting_ = false;
};

}  // namespace skivora
