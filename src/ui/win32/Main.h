#pragma once

#include <windows.h>
// The common controls need windows.h first.
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/MonitorThread.h"
#include "settings/Options.h"
#include "ui/rules/LogWarning.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/SortRulesPage.h"
#include "ui/rules/TargetFolders.h"
#include "ui/rules/WindowController.h"
#include "ui/rules/WindowView.h"
#include "ui/win32/SortRule.h"

namespace skivora {

class NoteDialogPrompt;
class TAboutForm;
class TFolderForm;

// The tray icon's news for the main window: the mouse message is in lParam.
inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1;
// A batch moved files; lParam owns a MoveNews.
inline constexpr UINT WM_MOVE_NEWS = WM_APP + 2;
// The log started failing or writes again; the window reads which.
inline constexpr UINT WM_LOG_STATE = WM_APP + 3;

// The settings editor with its four pages, and the running program around it: the
// Desktop watcher, the tray icon with its menu, the pause and the global hot keys.
// Created hidden; the close box only hides it, ExitActionExecute ends the program.
// What the window decides is in ui/rules; this class only draws it and reads it back.
class TMainForm : private WindowView {
public:
    // Without a screen nobody can answer a note dialog; askForNotes false then lets
    // QuickNote batches move without a note instead of waiting for ever.
    TMainForm(TOptions& options, HINSTANCE instance, bool askForNotes = true);
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    TOptions& AppOptions;

    HWND Handle() const { return window_; }
    bool Visible() const { return IsWindowVisible(window_) != FALSE; }

    // Every message that the message loop takes in passes here first; true when it was
    // a hot key, which is then used up.
    bool ApplicationHotKeyEventsMessage(const MSG& message);
    // The window's own keys that the dialog manager does not know: Ctrl+Tab turns the
    // pages, Ctrl+A selects the whole log. True when the key was used up.
    bool KeyboardMessage(const MSG& message);

    // The actions, as the tray menu, the buttons and the hot keys run them.
    void ShowActionExecute();
    void PauseActionExecute();
    void ShowIconActionExecute();
    void ExitActionExecute();
    void SaveActionExecute();

    // Stops the Desktop watcher and every engine thread; idempotent.
    void StopEngine() override;

    // Made by the entry point; made on first use when nobody gave one.
    std::unique_ptr<TAboutForm> AboutForm;

    // 1 once ExitActionExecute has let the window close.
    int Tag = 0;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code);
    bool Notify(const NMHDR& header, LRESULT& result);

    void InitControls();
    void LoadControls();
    // The pages' values as the controls show them.
    SettingsPage ReadPage() const;
    void Layout();
    void ShowPage(int page);
    void FitFirstShow();

    // "Files"
    void AddExclusionFrom(int listId, int editId);
    void RemoveSelectedExclusionsOf(int listId);

    // "Folders" and the Select submenu
    TargetFolderList Folders() const override;
    void ShowFolders(const TargetFolderList& list) override;
    void FolderTreeItemChanged(const NMLISTVIEW& change);
    bool FolderTreeNewText(int node, const wchar_t* text);
    void AddFolderActionExecute();
    void RemoveFolderActionExecute();
    void BrowseActionExecute();
    void OpenButtonClick();
    void BuildSelectMenu();
    void SelectMenuItemClick(std::size_t index);

    // Tray
    void ShowTrayIcon(bool shown) override;
    void ShowTrayMenu();
    // The Recently moved submenu from the engine's recent moves, read now.
    HMENU MakeRecentMenu();
    void ShowMoveNews(std::int32_t count, const std::u16string& targetFolder);
    void ShowLogState();
    // The balloon is the only way to show a note, and only with the icon in the tray.
    NoticeWay BalloonWay() const { return trayShown_ ? NoticeWay::Balloon : NoticeWay::None; }

    // "Sorting": the rows and the buttons as the page's model has them.
    void ShowSortRules();
    void SortListCommand(int code);
    void AddRuleButtonClick();
    void EditRuleButtonClick();

    // "Miscellaneous"
    void SetLogText(std::u16string text);
    void ViewLogButtonClick();
    void ClearLogButtonClick();
    void SearchButtonClick();

    // What the controller asks of the window.
    bool SettingsWindowShown() const override { return Visible(); }
    void ShowSettingsWindow() override;
    void HideSettingsWindow() override;
    void RaiseSettingsWindow() override;
    void CloseSettingsWindow() override;
    void ShowPause(const PauseState& pause) override;
    void SetIconCheck(bool checked) override;
    void FillSelectMenu(const std::vector<SelectItem>& items) override;
    void CheckSelectItem(std::size_t index) override;
    void EnableUndo(bool enabled) override;
    void ShowDelayText(const std::u16string& text) override;
    void EnablePageBox(bool SettingsPage::*box, bool enabled) override;
    void EnableDelay(bool enabled) override;
    void OpenInDesktop(const std::u16string& path, OpenWay way) override;
    void ShowServiceNotice(std::u16string_view text, const std::u16string& folder) override;
    void ShowBalloon(std::u16string_view text, NoticeIcon icon) override;
    void UndoLastMove() override;
    void ShowInFolder(const std::u16string& path, const std::u16string& folder) override;
    bool AskYesNo(std::u16string_view question) override;
    void ShowMessage(std::u16string_view text) override;
    void PutBack(std::size_t index) override;
    std::size_t CountTidy() override;
    void TidyNow() override;
    void ShowLogText(std::u16string read) override;
    void ShowLogError() override;
    void LockLog(bool locked) override;
    void AbortNotes() override;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HWND pages_ = nullptr;
    HWND folderTree_ = nullptr;
    HWND logMemo_ = nullptr;
    HFONT smallFont_ = nullptr;
    HBRUSH labelBrush_ = nullptr;
    HIMAGELIST radioImages_ = nullptr;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;

    std::unique_ptr<NoteDialogPrompt> notePrompt_;
    std::unique_ptr<TFileMonitor> FileMonitor;
    std::unique_ptr<MoveNotice> moveNotice_;
    std::unique_ptr<TFolderForm> FolderForm;

    WindowController controller_{AppOptions, *this};
    SortRulesPage sortRules_;
    TSortRuleForm sortRuleForm_;
    // The recent moves as the tray menu last opened, in the Recent submenu's order.
    std::vector<TFileMonitor::RecentItem> recentShown_;
    LogWriteWarning logWarning_;
    bool trayShown_ = false;
    UINT taskbarCreated_ = 0;
    // The text that the log box shows, with every line break as CR LF: the search
    // counts positions in it as the box does.
    std::u16string logText_;
    // The share of the Files page that the extension group takes, moved by the splitter.
    double split_ = 0.5;
    bool splitting_ = false;
    bool fillingTree_ = false;
    bool placed_ = false;
    int page_ = 0;
};

}  // namespace skivora
