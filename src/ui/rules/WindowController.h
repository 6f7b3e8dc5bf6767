#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"
#include "ui/rules/HotKeyCommands.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/Reach.h"
#include "ui/rules/RecentMenu.h"
#include "ui/rules/SettingsPage.h"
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

    // The tray menu's items as they stand.
    std::vector<TrayMenuItem> TrayMenu() const;
    // The menu is about to open: Undo, Recent and Tidy follow the engine again, whose
    // record changes on its own threads, the recent moves (newest first) make the Recent
    // submenu anew, and the items are then as TrayMenu gives them.
    std::vector<TrayMenuItem> TrayMenuOpening(bool engineCanUndo,
                                              const std::vector<RecentMove>& recent = {},
                                              bool tidying = false);
    // The tray menu's commands but Select's and Recent's items.
    void RunTrayCommand(TrayCommand command);

    // The Recent submenu's entries as the menu last opened.
    const std::vector<RecentMenuEntry>& RecentEntries() const { return recentEntries_; }
    // A command of a Recent entry's submenu; a greyed entry's does nothing.
    void RecentClicked(std::size_t index, RecentCommand command);

    // Makes the Select submenu again from the settings, after Save or at the start.
    void BuildSelectMenu();
    const std::vector<SelectItem>& SelectItems() const { return selectItems_; }
    // A click on a Select item; the target's own item changes nothing.
    void SelectClicked(std::size_t index);

    // The Folders page's Open: the first selected folder, else the target.
    void OpenClicked(const std::vector<bool>& selected);

    // The log page's View log: the file's text, or the error while there is no file.
    void ViewLogClicked();

    // Save, with the pages as the window read them: the settings stored, then the delay
    // field, the icon and the Select submenu drawn from what was stored.
    void SaveClicked(SettingsPage page);
    // The pages were filled, or a box on them was clicked: a control that only matters
    // while a box is ticked is greyed while it is not.
    void PageChanged(const SettingsPage& page);

    // A note for the user, shown the way the window set found (ChooseNoticeWay); a click
    // on it opens the folder, when one is given.
    void ShowNotice(std::u16string_view text, const std::u16string& folder, NoticeIcon icon,
                    NoticeWay way);
    // A click on the tray's balloon: the folder of the latest note, when that note was
    // this balloon and had one; otherwise nothing.
    void BalloonClicked();

private:
    void ShowPauseState();
    void UndoClicked();
    // Asks first, with the count; a Desktop with nothing to take is only told so.
    void TidyClicked();

    TOptions& options_;
    WindowView& view_;
    PauseState pause_;
    // Kept between Saves: only its check mark moves on a click.
    std::vector<SelectItem> selectItems_;
    // Whether the tray menu offers Undo: what the engine said as the menu last opened,
    // until a click on the item takes it.
    bool canUndo_ = false;
    std::vector<RecentMove> recent_;
    std::vector<RecentMenuEntry> recentEntries_;
    // Whether a tidy runs: what the engine said as the menu last opened, or a tidy
    // handed on since.
    bool tidying_ = false;
    // The folder that a click on the balloon opens; empty for none.
    std::u16string balloonFolder_;
    bool exiting_ = false;
};

}  // namespace skivora
