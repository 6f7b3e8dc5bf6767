#include "ui/rules/WindowController.h"

#include "platform/Files.h"
#include "platform/System.h"
#include "ui/rules/NoticeText.h"

namespace skivora {

WindowController::WindowController(TOptions& options, WindowView& view)
    : options_(options), view_(view) {}

void WindowController::ShowPauseState() {
    options_.Paused = pause_.Paused();
    view_.ShowPause(pause_);
}

void WindowController::ToggleWindow() {
    if (view_.SettingsWindowShown()) {
        // The moves resume before the window goes: a file saved the moment the window
        // is gone would otherwise come while the pause still holds, and stay for good.
        pause_.SetWindowShown(false);
        ShowPauseState();
        view_.HideSettingsWindow();
        view_.LockLog(false);
        return;
    }
    // The log's lock is on before the page can read or clear the log, and the moves
    // wait before the page can be edited.
    view_.LockLog(true);
    pause_.SetWindowShown(true);
    ShowPauseState();
    view_.ShowSettingsWindow();
}

void WindowController::TakeWindowStep(WindowStep step) {
    if (step == WindowStep::Toggle || (step == WindowStep::Show && !view_.SettingsWindowShown())) {
        ToggleWindow();
    } else if (step == WindowStep::Show) {
        view_.RaiseSettingsWindow();
    }
}

void WindowController::TakeRemoteAction(RemoteAction action, TrayKind tray) {
    switch (action) {
        case RemoteAction::Activate:
            TakeWindowStep(StepFor(ReachBy::SecondStart, tray));
            break;
        case RemoteAction::Show:
            TakeWindowStep(StepFor(ReachBy::ShowVerb, tray));
            break;
        case RemoteAction::Pause:
        case RemoteAction::Resume:
            pause_.SetUserPaused(action == RemoteAction::Pause);
            ShowPauseState();
            break;
        case RemoteAction::Exit:
            Exit();
            break;
        case RemoteAction::None:
            break;
    }
}

void WindowController::ShowAtStart(TrayKind tray, bool hasScreen) {
    if (ShowWindowAtStart(tray, options_.ShowIcon, hasScreen) && !view_.SettingsWindowShown()) {
        ToggleWindow();
    }
}

bool WindowController::CloseRequested() {
    if (exiting_) {
        return true;
    }
    ToggleWindow();
    return false;
}

void WindowController::TogglePause() {
    pause_.TogglePause();
    ShowPauseState();
}

void WindowController::ToggleIcon() {
    options_.ShowIcon = !options_.ShowIcon;
    options_.Save();
    view_.SetIconCheck(options_.ShowIcon);
    view_.ShowTrayIcon(options_.ShowIcon);
}

void WindowController::Exit() {
    // The engine stops before any window goes: a batch still waiting for its note then
    // ends as aborted, whatever its dialog reports later.
    view_.StopEngine();
    view_.AbortNotes();
    exiting_ = true;
    view_.CloseSettingsWindow();
}

void WindowController::HotKey(const HotKeyPress& press) {
    switch (HotKeyCommandFor(press)) {
        case HotKeyCommand::ShowWindow:
            ToggleWindow();
            break;
        case HotKeyCommand::Exit:
            Exit();
            break;
        case HotKeyCommand::ShowIcon:
            ToggleIcon();
            break;
        case HotKeyCommand::None:
            break;
    }
}

std::vector<TrayMenuItem> WindowController::TrayMenu() const {
    return TrayMenuItems(pause_, {canUndo_, !recent_.empty(), tidying_});
}

std::vector<TrayMenuItem> WindowController::TrayMenuOpening(bool engineCanUndo,
                                                            const std::vector<RecentMove>& recent,
                                                            bool tidying) {
    canUndo_ = engineCanUndo;
    recent_ = recent;
    recentEntries_ = RecentMenuEntries(recent_, platform::HomePath());
    tidying_ = tidying;
    return TrayMenu();
}

void WindowController::RecentClicked(std::size_t index, RecentCommand command) {
    if (index >= recent_.size() || recent_[index].Gone) {
        return;
    }
    switch (command) {
        case RecentCommand::ShowInFolder:
            view_.ShowInFolder(recent_[index].TargetPath, ParentFolder(recent_[index].TargetPath));
            break;
        case RecentCommand::PutBack:
            view_.PutBack(index);
            break;
    }
}

void WindowController::TidyClicked() {
    if (tidying_ || pause_.Paused()) {
        return;
    }
    const std::size_t count = view_.CountTidy();
    if (count == 0) {
        view_.ShowMessage(NothingToTidy);
        return;
    }
    if (view_.AskYesNo(TidyQuestion(count, options_.DestinationFolder, platform::HomePath()))) {
        view_.TidyNow();
        // The engine tidies on a thread of its own; until the menu next opens and asks
        // it, the item must not offer a second tidy.
        tidying_ = true;
    }
}

void WindowController::UndoClicked() {
    view_.UndoLastMove();
    // The engine takes the record on a thread of its own; until the menu next opens and
    // asks it again, the item must not offer the same batch twice.
    canUndo_ = false;
    view_.EnableUndo(false);
}

void WindowController::RunTrayCommand(TrayCommand command) {
    switch (command) {
        case TrayCommand::Explore:
            view_.OpenInDesktop(options_.DestinationFolder, OpenWay::Explore);
            break;
        case TrayCommand::Open:
            view_.OpenInDesktop(options_.DestinationFolder, OpenWay::Open);
            break;
        case TrayCommand::ViewLog:
            view_.OpenInDesktop(options_.Logger->FileName(), OpenWay::Open);
            break;
        case TrayCommand::Show:
            ToggleWindow();
            break;
        case TrayCommand::Pause:
            TogglePause();
            break;
        case TrayCommand::Exit:
            Exit();
            break;
        case TrayCommand::Undo:
            UndoClicked();
            break;
        case TrayCommand::Tidy:
            TidyClicked();
            break;
        case TrayCommand::Separator:
        case TrayCommand::Select:
        case TrayCommand::Recent:
            break;
    }
}

void WindowController::BuildSelectMenu() {
    selectItems_ = SelectMenuItems(options_);
    view_.FillSelectMenu(selectItems_);
}

void WindowController::SelectClicked(std::size_t index) {
    if (index >= selectItems_.size() || selectItems_[index].Checked) {
        return;
    }
    for (auto& item : selectItems_) {
        item.Checked = false;
    }
    selectItems_[index].Checked = true;
    view_.CheckSelectItem(index);
    TargetFolderList list = view_.Folders();
    if (SelectTargetFolder(selectItems_[index].Path, options_, list)) {
        view_.ShowFolders(list);
    }
}

void WindowController::OpenClicked(const std::vector<bool>& selected) {
    const TargetFolderList list = view_.Folders();
    for (std::size_t i = 0; i < list.size() && i < selected.size(); ++i) {
        if (selected[i]) {
            view_.OpenInDesktop(list[i].Path, OpenWay::Open);
            return;
        }
    }
    view_.OpenInDesktop(options_.DestinationFolder, OpenWay::Open);
}

void WindowController::ViewLogClicked() {
    if (platform::FileExists(options_.Logger->FileName())) {
        view_.ShowLogText(options_.Logger->ReadAll());
    } else {
        view_.ShowLogError();
    }
}

void WindowController::SaveClicked(SettingsPage page) {
    SaveSettingsPage(page, options_);
    view_.ShowDelayText(page.DelayText);
    view_.ShowTrayIcon(options_.ShowIcon);
    BuildSelectMenu();
}

void WindowController::PageChanged(const SettingsPage& page) {
    // The delay and the renaming of folders only matter for folders that move; note
    // files only for notes that are taken.
    view_.EnableDelay(page.MoveFolder);
    view_.EnablePageBox(&SettingsPage::RenameFolder, page.MoveFolder);
    view_.EnablePageBox(&SettingsPage::SaveNoteFiles, page.QuickNote);
}

void WindowController::ShowNotice(std::u16string_view text, const std::u16string& folder,
                                  NoticeIcon icon, NoticeWay way) {
    // A tray may report a click on any note of the service as a click on its own
    // balloon (Qt's StatusNotifierItem icon does): the folder of a note that went to the
    // service opens through the service's answer alone, or it would open twice. A later
    // note without a folder leaves the balloon without one too.
    balloonFolder_ = way == NoticeWay::Balloon ? folder : std::u16string();
    switch (way) {
        case NoticeWay::Service:
            view_.ShowServiceNotice(text, folder);
            break;
        case NoticeWay::Balloon:
            view_.ShowBalloon(text, icon);
            break;
        case NoticeWay::None:
            break;
    }
}

void WindowController::BalloonClicked() {
    if (!balloonFolder_.empty()) {
        view_.OpenInDesktop(balloonFolder_, OpenWay::Open);
    }
}

}  // namespace skivora
