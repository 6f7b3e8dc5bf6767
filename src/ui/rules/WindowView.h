#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/rules/PauseState.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/TargetFolders.h"

namespace skivora {

// How a path is handed to the desktop: opened by its own program, or a folder shown in
// the file manager's explorer view where the desktop has one.
enum class OpenWay { Open, Explore };

// The sign a note for the user carries: news, or a warning that something fails.
enum class NoticeIcon { Information, Warning };

// What the window controller asks of a window set. Each call does one thing on the
// screen, in the order the controller makes them; none of them decides anything.
class WindowView {
public:
    virtual ~WindowView() = default;

    virtual bool SettingsWindowShown() const = 0;
    // Puts the hidden window on screen, in front and with the focus.
    virtual void ShowSettingsWindow() = 0;
    virtual void HideSettingsWindow() = 0;
    // Brings the window, already shown, to the front.
    virtual void RaiseSettingsWindow() = 0;
    // Lets the window close for good; the program ends once it has.
    virtual void CloseSettingsWindow() = 0;

    // The pause's check marks, greyed items, the tray's hint and its icon.
    virtual void ShowPause(const PauseState& pause) = 0;
    virtual void ShowTrayIcon(bool shown) = 0;
    // The Show icon box on the Miscellaneous page.
    virtual void SetIconCheck(bool checked) = 0;
    // The tray's Select submenu, made again from these items.
    virtual void FillSelectMenu(const std::vector<SelectItem>& items) = 0;
    virtual void CheckSelectItem(std::size_t index) = 0;
    // The tray menu's Undo item, greyed or not. A window set that makes its menu each
    // time it opens, from TrayMenuOpening, has nothing to draw.
    virtual void EnableUndo(bool enabled) = 0;

    // The Folders page's list as it is shown, and shown anew.
    virtual TargetFolderList Folders() const = 0;
    virtual void ShowFolders(const TargetFolderList& list) = 0;
    // The delay field, showing this text.
    virtual void ShowDelayText(const std::u16string& text) = 0;
    // A box of the pages, named by the setting it shows, greyed or not; and the delay
    // field with its caption.
    virtual void EnablePageBox(bool SettingsPage::*box, bool enabled) = 0;
    virtual void EnableDelay(bool enabled) = 0;

    // The log page's box: the log's text as read, every line break then shown as CR LF;
    // a text the same as the one shown leaves the box and its selection as they are.
    virtual void ShowLogText(std::u16string read) = 0;
    // The error line after what the box shows (WithOpenLogError); the selection stays.
    virtual void ShowLogError() = 0;

    virtual void OpenInDesktop(const std::u16string& path, OpenWay way) = 0;
    // The file manager showing folder with the item at path picked out, where the desktop
    // can do that; else folder opened as it is.
    virtual void ShowInFolder(const std::u16string& path, const std::u16string& folder) = 0;

    // A question with Yes and No (No the default); true for Yes.
    virtual bool AskYesNo(std::u16string_view question) = 0;
    // A message with an OK button; it waits for the user.
    virtual void ShowMessage(std::u16string_view text) = 0;

    // A note through the desktop's notification service, which opens the folder itself
    // when the note is clicked (none for an empty folder). A window set without a
    // service is never asked.
    virtual void ShowServiceNotice(std::u16string_view text, const std::u16string& folder) = 0;
    // A note in the tray icon's balloon; the click on it comes back as BalloonClicked.
    virtual void ShowBalloon(std::u16string_view text, NoticeIcon icon) = 0;

    // While the page can read or clear the log, the workers' writes wait for it.
    virtual void LockLog(bool locked) = 0;
    // Stops every engine thread; idempotent.
    virtual void StopEngine() = 0;
    // Hands the undo of the latest batch to the engine, which takes its record on a
    // thread of its own.
    virtual void UndoLastMove() = 0;
    // Hands the put back of a recent move to the engine: the move at index of the list
    // that the window set read as the tray menu last opened.
    virtual void PutBack(std::size_t index) = 0;
    // How many items a tidy would take now, as the engine counts them.
    virtual std::size_t CountTidy() = 0;
    // Hands a tidy of the Desktop to the engine, which runs it on a thread of its own.
    virtual void TidyNow() = 0;
    // Ends every note dialog still open, as cancelled.
    virtual void AbortNotes() = 0;
};

}  // namespace skivora
