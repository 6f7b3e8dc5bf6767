#pragma once

#include <QAction>
#include <QActionGroup>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "engine/MonitorThread.h"
#include "settings/Options.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/Reach.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/SortRulesPage.h"
#include "ui/rules/TargetFolders.h"
#include "ui/rules/Verbs.h"
#include "ui/rules/WindowController.h"
#include "ui/rules/WindowView.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace skivora {

class DesktopNotices;
class GlobalHotKeys;
class MoveNotifier;
class NoteDialogPrompt;
class TAboutForm;
class TFolderForm;
class TSortRuleForm;
class TrayPresence;

// The settings editor with its four pages, and the running program around it: the
// Desktop watcher, the tray icon with its menu, the pause and the global hot keys.
// Created hidden; the close box only hides it, ExitAction ends the program.
class TMainForm : public QWidget, private WindowView {
    Q_OBJECT

public:
    // Without a screen nobody can answer a note dialog; askForNotes false then lets
    // QuickNote batches move without a note instead of waiting for ever.
    // With trays, the icon is made only once a tray is there to hold it, and the window
    // says how to reach it while none is; without, the icon is made at once.
    explicit TMainForm(TOptions& options, QWidget* parent = nullptr, bool askForNotes = true,
                       TrayPresence* trays = nullptr);
    ~TMainForm() override;

    TOptions& AppOptions;

    // Every action's state is the user-interface state: menu items and buttons follow
    // their action, handlers change check marks and enabled states, never captions.
    QAction* ExitAction;
    QAction* ShowAction;
    QAction* SaveAction;
    QAction* MoveFolderCheckAction;
    QAction* AddFolderAction;
    QAction* RemoveFolderAction;
    QAction* BrowseAction;
    QAction* OpenTargetFolderAction;
    QAction* ExploreTargetFolderAction;
    QAction* TakeNoteAction;
    QAction* PauseAction;
    QAction* ShowIconAction;
    QAction* ViewLogAction;
    // Enabled when the latest batch that moved anything can be taken back; looked at
    // each time the tray menu opens.
    QAction* UndoAction;
    // Greyed while a tidy runs or the moves are paused; asks before it tidies.
    QAction* TidyAction;
    QAction* AboutAction;
    // Checked exactly when the user's autostart folder holds the program's entry.
    QAction* StartAtLoginAction;

    QTabWidget* PageControl;
    // "Files"
    QLineEdit* AddExtensionEdit;
    QListWidget* ExtensionList;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QLineEdit* AddExcludedFileEdit;
    QListWidget* ExcludedFileListBox;
    QPushButton* AddExcludedFileButton;
    QPushButton* RemoveFileButton;
    QCheckBox* RenameFileCheckBox;
    QCheckBox* MoveRenameCheckBox;
    // "Folders"
    QLineEdit* DestinationEdit;
    QListWidget* FolderTree;
    QPushButton* BrowseButton;
    QPushButton* AddFolderButton;
    QPushButton* RemoveFolderButton;
    QPushButton* OpenButton;
    QCheckBox* MoveFolderCheckBox;
    QCheckBox* RenameFolderCheckBox;
    QLabel* DelayLabel;
    QSpinBox* DelayEdit;
    // "Miscellaneous"
    QLabel* LogFileLabel;
    QLineEdit* SearchEdit;
    QGroupBox* DirectionGroup;
    QRadioButton* UpRadio;
    QRadioButton* DownRadio;
    QPushButton* SearchButton;
    QPushButton* ViewLogButton;
    QPushButton* ClearLogButton;
    QPlainTextEdit* LogMemo;
    QCheckBox* NoteCheckBox;
    QCheckBox* SaveNoteFilesCheckBox;
    QCheckBox* IconCheckBox;
    QCheckBox* StartAtLoginCheckBox;
    QCheckBox* NotifyCheckBox;
    // Where the global hot keys cannot work, says so and how to reach the window.
    QLabel* HotKeyNoticeLabel;
    // "Sorting": the rules in order, one row each.
    QListWidget* SortRuleListBox;
    QPushButton* AddRuleButton;
    QPushButton* EditRuleButton;
    QPushButton* RemoveRuleButton;
    QPushButton* RuleUpButton;
    QPushButton* RuleDownButton;
    QPushButton* AddCommonRulesButton;
    // Button row
    QPushButton* SaveButton;
    QPushButton* HideButton;
    QPushButton* AboutButton;
    QPushButton* ExitButton;
    // Above the buttons while no tray holds the icon.
    QLabel* NoTrayLabel;

    // Null until a tray is there to hold it.
    QSystemTrayIcon* TrayControlIcon = nullptr;
    QMenu* PopupMenu;
    QMenu* MenuSelect;
    // The recent moves, newest first, made anew each time the tray menu opens; each
    // entry opens a submenu of what can be done with its item.
    QMenu* MenuRecent;
    QActionGroup* SelectGroup;
    GlobalHotKeys* HotKeys;
    NoteDialogPrompt* NotePromptDialog;
    // Brings the engine's news of each batch to this thread; its Notify shows the note.
    MoveNotifier* MoveNotices;
    // The desktop's notification service, used before the tray's own balloon.
    DesktopNotices* Notices;
    // Made by the entry point; made on first use when nobody gave one.
    TAboutForm* AboutForm = nullptr;
    TFolderForm* FolderForm = nullptr;
    // The Sorting page's dialog for Add and Edit.
    TSortRuleForm* SortRuleForm = nullptr;
    std::unique_ptr<TFileMonitor> FileMonitor;

    // 1 once ExitAction has let the window close.
    int Tag = 0;

    // Target folders in list order, with the index of the checked one (-1 for none).
    QStringList FolderPaths() const;
    int CheckedFolder() const;
    // Select submenu items as paths, in menu order, and which one is checked.
    QStringList SelectPaths() const;
    int CheckedSelect() const;

    // The log box's text and selection, counted in UTF-16 code units with every line
    // break as CR LF, as the search works on them.
    const QString& LogText() const { return logText_; }
    void SetLogText(const QString& text);
    std::pair<int, int> LogSelection() const;
    void SetLogSelection(int start, int length);

    // Stops the Desktop watcher and every engine thread; idempotent.
    void StopEngine() override;

    // The program's start: shows the window when no tray can hold the icon.
    void ShowAtStart(bool hasScreen);

signals:
    // ExitAction has closed the window; the program may end.
    void ExitConfirmed();

public slots:
    void ExitActionExecute();
    void ShowActionExecute();
    void SaveActionExecute();
    void MoveFolderCheckActionExecute();
    void TakeNoteActionExecute();
    void AddFolderActionExecute();
    void RemoveFolderActionExecute();
    void BrowseActionExecute();
    void OpenTargetFolderActionExecute();
    void ExploreTargetFolderActionExecute();
    void PauseActionExecute();
    void ShowIconActionExecute();
    void ViewLogActionExecute();
    // Hands the undo to the engine, which writes its report to the log.
    void UndoActionExecute();
    void TidyActionExecute();
    void AboutActionExecute();
    // Writes or removes the autostart entry at once: the entry is the setting, so it
    // is not part of Save and Settings.xml does not hold it.
    void StartAtLoginActionExecute();

    void AddButtonClick();
    void RemoveButtonClick();
    void AddExcludedFileButtonClick();
    void RemoveFileButtonClick();
    void OpenButtonClick();
    void ViewLogButtonClick();
    void ClearLogButtonClick();
    void SearchButtonClick();
    void AddRuleButtonClick();
    void EditRuleButtonClick();
    void RemoveRuleButtonClick();
    void MoveRuleClick(bool up);
    void AddCommonRulesButtonClick();
    void TrayControlIconDblClick();
    // A later start asked this copy for something: to show itself (a plain start) or
    // one of the verbs. Each goes the way of the tray menu's item for it.
    void TakeRemoteAction(skivora::RemoteAction action);
    void SelectMenuItemClick(QAction* item);
    void ApplicationHotKeyEventsMessage(int key, Qt::KeyboardModifiers modifiers);
    // A batch moved files into the folder: the tray icon tells the user, and a click on
    // its note opens the folder.
    void ShowMoveNotice(const QString& text, const QString& targetFolder);
    // Through the desktop's notification service when one runs, else the tray's balloon;
    // a folder, when given, opens on a click.
    void ShowNotice(const QString& text, const QString& targetFolder, NoticeIcon icon);

    void BuildSelectMenu();
    // The in-place edit of a target folder ended with this text.
    void FolderTreeNewText(QListWidgetItem* node, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreatePages();
    void CreateTray();
    void MakeTrayIcon();
    void TrayChanged(TrayKind kind);
    TrayKind CurrentTray() const;
    // The action that stands for a tray menu item; null for a separator and Select.
    QAction* TrayAction(TrayCommand command) const;
    // Check marks and greyed items as the tray menu's model gives them.
    void ShowTrayMenuStates(const std::vector<TrayMenuItem>& items);
    // Reads the engine's recent moves and makes the Recent submenu from them.
    void TrayMenuOpening();
    void LoadControls();
    // The pages' values as the controls show them.
    SettingsPage ReadPage() const;
    void PageBoxClicked();
    void CreateSortingPage();
    // The rules' rows and the buttons as the Sorting page's model has them.
    void ShowSortRules();
    void FillFolderTree();
    void AppendFolderNode(const QString& path, bool checked);
    void FolderTreeItemChanged(QListWidgetItem* node);
    // The list as the rules see it, and back: nodes are made again only when their
    // number changed.
    TargetFolderList Folders() const override;
    void ShowFolders(const TargetFolderList& list) override;
    // The check mark follows the autostart entry, which the user's desktop may change.
    void LoadStartAtLogin();
    // The initial size: the design's, or larger where the platform's font needs it.
    QSize FittedSize() const;
    void OpenPath(const QString& path);
    static WideStringList ListEntries(const QListWidget* list);
    static std::vector<bool> ListSelection(const QListWidget* list);
    static void SetListEntries(QListWidget* list, const WideStringList& entries);
    static void AddExclusionFrom(QListWidget* list, const QLineEdit* edit);
    static void RemoveSelectedExclusionsOf(QListWidget* list);
    // SetLogText for a text whose line breaks are all CR LF already.
    void SetNormalizedLogText(QString text);

    // What the controller asks of the window.
    bool SettingsWindowShown() const override;
    void ShowSettingsWindow() override;
    void HideSettingsWindow() override;
    void RaiseSettingsWindow() override;
    void CloseSettingsWindow() override;
    void ShowPause(const PauseState& pause) override;
    void ShowTrayIcon(bool shown) override;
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

    // The recent moves as the tray menu last opened, in the Recent submenu's order.
    std::vector<TFileMonitor::RecentItem> recentShown_;
    QString logText_;
    // Start of every CR LF in logText_, to map between it and the box's positions.
    std::vector<int> lineBreaks_;
    WindowController controller_{AppOptions, *this};
    SortRulesPage sortRules_;
    TrayPresence* trays_ = nullptr;
    bool centred_ = false;
};

}  // namespace skivora
