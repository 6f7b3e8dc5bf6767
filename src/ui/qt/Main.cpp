/*
 * Builds the settings window with its pages, tray icon and tray menu, and owns the engine that
 * watches the folders. Input takes one path: a widget or QAction runs a short handler, which
 * gathers what the page shows and passes it to controller_ for the decision, while small methods
 * such as HideSettingsWindow or FillSelectMenu only carry out one step on the widgets. Actions
 * shared by buttons, boxes and the tray menu hold the common check and enabled state. Construction
 * order matters: actions, pages, tray, loaded values, then the engine and the hot keys. Worker
 * threads reach the window through queued calls, and the engine is stopped before the window goes.
 */
#include "ui/qt/Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcutEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/Autostart.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "ui/qt/About.h"
#include "ui/qt/DesktopNotices.h"
#include "ui/qt/Folder.h"
#include "ui/qt/HotKeys.h"
#include "ui/qt/MoveNotifier.h"
#include "ui/qt/Note.h"
#include "ui/qt/SortRule.h"
#include "ui/qt/TrayPresence.h"
#include "ui/rules/Autostart.h"
#include "ui/rules/Delay.h"
#include "ui/rules/ExclusionLists.h"
#include "ui/rules/HotKeyCommands.h"
#include "ui/rules/LogSearch.h"
#include "ui/rules/LogView.h"
#include "ui/rules/LogWarning.h"
#include "ui/rules/Reach.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/TargetFolders.h"

// The resources sit in a static library, whose unreferenced registration the linker
// would drop; the macro cannot be used inside a namespace.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace skivora {

namespace {

// The check state a node had before the latest itemChanged, so that a change of its
// text is not mistaken for a click on its radio button.
constexpr int WasCheckedRole = Qt::UserRole + 1;
// The folder path behind a Select submenu item; its text is only for showing.
constexpr int SelectPathRole = Qt::UserRole;

// Copies the view by its length, so the text needs no terminating zero.
QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// The box shows every line break as CR LF. Made straight from the log's own text, so a
// big log is copied once.
QString NormalizeLineBreaks(std::u16string_view text) {
    // Measured first so that the string is allocated once at its final size. "a\nb" has 3 units
    // but needs 4 as CR LF, so it takes the converting branch; text of unchanged length has
    // nothing to insert and is copied as it is.
    const std::size_t length = NormalizedLogLength(text);
    QString result(static_cast<qsizetype>(length), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    if (length == text.size()) {
        // No lone CR or LF: the program's own log, copied in one go.
        std::copy(text.begin(), text.end(), out);
    } else {
        NormalizeLogLineBreaks(text, out);
    }
    return result;
}

// Borrows the string's own buffer without copying. The view is good only while that QString lives
// unchanged, so it must not be kept across a change of the text it was made from.
std::u16string_view View(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.constData()),
            static_cast<std::size_t>(text.size())};
}

QIcon ProgramIcon() {
    // The comma expression registers the resources on the first call only, and before the renderer
    // opens its resource path. Every use of the program's icon goes through here, so nothing else
    // has to register them.
    static const bool registered = (InitResources(), true);
    Q_UNUSED(registered);
    // Rendered here rather than left to an icon-engine plugin, which may be missing.
    QSvgRenderer renderer(QStringLiteral(":/tray.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // The painter must let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The icon while new items wait: the program's own with two pause bars over its
// lower right corner, readable at the tray's smallest size.
QIcon PausedIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = ProgramIcon().pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The badge is a square of 0.55 of the icon's size in the lower right corner. At size 16
        // its side is 8.8, so it starts at 7.2; each bar is 1.76 wide, the left one from 9.4 and
        // the right one from 12.04, which leaves a margin of 2.2 at both outer edges.
        const qreal side = size * 0.55;
        const QRectF badge(size - side, size - side, side, side);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x30, 0x30, 0x30));
        painter.drawRoundedRect(badge, side * 0.2, side * 0.2);
        painter.setBrush(Qt::white);
        const qreal bar = side * 0.2;
        painter.drawRect(
            QRectF(badge.left() + side * 0.25, badge.top() + side * 0.2, bar, side * 0.6));
        painter.drawRect(
            QRectF(badge.right() - side * 0.25 - bar, badge.top() + side * 0.2, bar, side * 0.6));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A button follows its action's enabled state and, unless it keeps a caption of its
// own, the action's caption.
void Bind(QPushButton* button, QAction* action, bool ownCaption) {
    // Runs once now and again whenever the action changes. An action without text leaves the
    // button's caption alone: the Add button of the target folders keeps "&Add" this way, while
    // the Exit button, made without a caption, gets one when CreateTray names its action.
    const auto sync = [button, action, ownCaption] {
        if (!ownCaption && !action->text().isEmpty()) {
            button->setText(action->text());
        }
        button->setEnabled(action->isEnabled());
    };
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    // The click goes through trigger(), so the button and the menu item run the same handler, and
    // a disabled action runs nothing.
    QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
}

// A check box linked to a checkable action: the action's check mark is the box's, and a
// click runs the action.
void Bind(QCheckBox* box, QAction* action) {
    // setChecked does not emit clicked, so copying the action's mark to the box cannot come back
    // as a click.
    const auto sync = [box, action] {
        box->setChecked(action->isChecked());
        box->setEnabled(action->isEnabled());
    };
    sync();
    QObject::connect(action, &QAction::changed, box, sync);
    QObject::connect(box, &QCheckBox::clicked, action, [box, action] {
        // The box has already flipped itself when clicked arrives. With both unchecked, a click
        // leaves the box checked and the action not; trigger() then flips the action, runs its
        // handler, and sync finds the two equal. Boxes already in step need no trigger, which
        // would flip the action away again.
        if (action->isChecked() != box->isChecked()) {
            action->trigger();
        }
    });
}

// The target-folder list shows radio buttons where a list has check boxes: one node
// is the target.
class RadioListStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorItemViewItemCheck) {
            element = PE_IndicatorRadioButton;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// Ends an in-place edit of a target folder through the window, which keeps the old
// path unless the new one is an existing folder.
class FolderTreeDelegate : public QStyledItemDelegate {
public:
    FolderTreeDelegate(TMainForm* form, QListWidget* list)
        : QStyledItemDelegate(list), form_(form), list_(list) {}

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        // The base method is not called, since it would write the typed text into the item
        // unchecked. The model is left to FolderTreeNewText, which blocks the list's signals while
        // it writes.
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (edit != nullptr) {
            form_->FolderTreeNewText(list_->item(index.row()), edit->text());
        }
    }

private:
    TMainForm* form_;
    QListWidget* list_;
};

// The delay field reads its text by the Save rule whenever it has to settle on a value
// (Enter, the focus leaving it, Save): an emptied field then shows 1 rather than
// quietly going back to the old value.
class DelaySpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    void fixup(QString& input) const override {
        // The corrected text goes back to the spin box through input.
        input = QString::number(DelaySecondsFromText(input.toStdU16String()));
    }
};

// Room for this many lines of the log at the platform's font when the window opens.
constexpr int kInitialLogLines = 12;

// Keeps the mark and WasCheckedRole equal, which FolderTreeItemChanged relies on to recognise a
// user's click. Signals are blocked because both calls would otherwise raise itemChanged and run
// that handler in the middle of an update.
void SetNodeChecked(QListWidgetItem* node, bool checked) {
    QSignalBlocker block(node->listWidget());
    node->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    node->setData(WasCheckedRole, checked);
}

QPushButton* NewButton(const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    // Enter on a focused button presses that button, not Save.
    button->setAutoDefault(true);
    return button;
}

// The box that shows each yes-or-no setting of the pages. A box bound to an action
// (Bind) takes its mark and its greying from the action, so those are set there.
struct PageBox {
    bool SettingsPage::*Setting;
    QCheckBox* TMainForm::*Box;
    // Null when the box itself carries its mark and its enabled state.
    QAction* TMainForm::*Action = nullptr;
};
// CreatePages, LoadControls, ReadPage and EnablePageBox all walk this table, so a row is enough to
// have a setting connected, loaded, read back and greyed. A row for a box that is tied to an
// action by Bind must name that action; otherwise the action's next change would overwrite what
// was set on the box.
constexpr PageBox kPageBoxes[] = {
    {&SettingsPage::RenameFile, &TMainForm::RenameFileCheckBox},
    {&SettingsPage::MoveRenamed, &TMainForm::MoveRenameCheckBox},
    {&SettingsPage::MoveFolder, &TMainForm::MoveFolderCheckBox, &TMainForm::MoveFolderCheckAction},
    {&SettingsPage::RenameFolder, &TMainForm::RenameFolderCheckBox},
    {&SettingsPage::QuickNote, &TMainForm::NoteCheckBox, &TMainForm::TakeNoteAction},
    {&SettingsPage::SaveNoteFiles, &TMainForm::SaveNoteFilesCheckBox},
    {&SettingsPage::ShowIcon, &TMainForm::IconCheckBox},
    {&SettingsPage::NotifyAfterMove, &TMainForm::NotifyCheckBox},
};

QSystemTrayIcon::MessageIcon TrayIconOf(NoticeIcon icon) {
    return icon == NoticeIcon::Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information;
}

}  // namespace

// The steps build on each other: CreatePages binds buttons to actions that must exist, CreateTray
// gives some of those actions their captions, and LoadControls fills widgets and menus made by
// both.
TMainForm::TMainForm(TOptions& options, QWidget* parent, bool askForNotes, TrayPresence* trays)
    : QWidget(parent), AppOptions(options), trays_(trays) {
    setWindowTitle(QStringLiteral("Skivora"));
    setWindowIcon(ProgramIcon());
    CreateActions();
    CreatePages();
    CreateTray();
    LoadControls();

    // The prompt must live on this thread: workers hand their dialogs to it.
    NotePromptDialog = new NoteDialogPrompt(this);
    // With askForNotes false the engine gets no prompt at all, though the window still has one for
    // AbortNotes to call.
    FileMonitor =
        std::make_unique<TFileMonitor>(AppOptions, askForNotes ? NotePromptDialog : nullptr);
    // A child of the window, so it outlives the engine, which the destructor stops first.
    MoveNotices = new MoveNotifier(this);
    connect(MoveNotices, &MoveNotifier::Notify, this, &TMainForm::ShowMoveNotice);
    Notices = new DesktopNotices(this);
    connect(Notices, &DesktopNotices::OpenFolder, this, &TMainForm::OpenPath);
    // Handed over before Start, so that the first move the engine makes can already be told.
    FileMonitor->SetMoveNotice(MoveNotices);
    // The log tells on whichever thread finds it failing or writing again; the window
    // hears it on its own thread and reads the state then.
    const auto showLogState = [this, warning = std::make_shared<LogWriteWarning>()] {
        const bool failing = AppOptions.Logger->Failing();
        LogFileLabel->setText(Q(LogFileLabelText(AppOptions.Logger->FileName(), failing)));
        // The warning object is shared by pointer because the lambda is copied into the listener
        // and into each queued call. With a copy of its own, each call would forget which notices
        // were given before.
        if (warning->NoticeDue(failing, LogWriteWarning::Clock::now())) {
            ShowNotice(Q(LogCannotBeWritten), QString(), NoticeIcon::Warning);
        }
    };
    AppOptions.Logger->SetStateListener([this, showLogState] {
        QMetaObject::invokeMethod(this, showLogState, Qt::QueuedConnection);
    });
    // Called directly once, as the listener only hears of later changes and the label needs its
    // text from the start.
    showLogState();
    FileMonitor->Start();

    // The folder list comes before the Select submenu, so the list is already filled when the
    // controller builds that menu.
    FillFolderTree();
    BuildSelectMenu();

    HotKeys = new GlobalHotKeys(this);
    connect(HotKeys, &GlobalHotKeys::HotKeyPressed, this,
            &TMainForm::ApplicationHotKeyEventsMessage);
    const auto showHotKeyNotice = [this] {
        HotKeyNoticeLabel->setText(HotKeys->Notice());
        HotKeyNoticeLabel->setVisible(!HotKeyNoticeLabel->text().isEmpty());
    };
    connect(HotKeys, &GlobalHotKeys::BackendChanged, this, showHotKeyNotice);
    // Both signals are connected before the keys are registered, so no answer is missed. The
    // notice is read only afterwards, because Register is what finds out which desktop this is;
    // BackendChanged refreshes it when the portal answers later.
    HotKeys->Register();
    showHotKeyNotice();
}

TMainForm::~TMainForm() {
    // Workers may be waiting on a note dialog of this window or reading the settings;
    // they all end before anything they use goes.
    StopEngine();
    // The listener holds a pointer to this window, so it is taken off the logger before the window
    // is gone.
    AppOptions.Logger->SetStateListener(nullptr);
}

// Stops the engine without freeing it: the pointer stays valid for the menu and log code that
// still reads from it. Does nothing when no engine has been made.
void TMainForm::StopEngine() {
    if (FileMonitor) {
        FileMonitor->Stop();
    }
}

// Every action is a child of the window and reports through triggered. That signal follows a
// user's choice or trigger(), but not setChecked, so loading settings or menu states moves the
// marks without running any handler.
void TMainForm::CreateActions() {
    const auto action = [this](const QString& caption, void (TMainForm::*handler)()) {
        auto* result = new QAction(caption, this);
        connect(result, &QAction::triggered, this, handler);
        return result;
    };
    // The tray menu's actions take their captions from its model (CreateTray).
    ExitAction = action(QString(), &TMainForm::ExitActionExecute);
    ShowAction = action(QString(), &TMainForm::ShowActionExecute);
    SaveAction = action(QStringLiteral("Save"), &TMainForm::SaveActionExecute);
    MoveFolderCheckAction = action(QString(), &TMainForm::MoveFolderCheckActionExecute);
    MoveFolderCheckAction->setCheckable(true);
    AddFolderAction = action(QString(), &TMainForm::AddFolderActionExecute);
    RemoveFolderAction = action(QStringLiteral("&Remove"), &TMainForm::RemoveFolderActionExecute);
    BrowseAction = action(QStringLiteral("&Browse"), &TMainForm::BrowseActionExecute);
    OpenTargetFolderAction = action(QString(), &TMainForm::OpenTargetFolderActionExecute);
    ExploreTargetFolderAction = action(QString(), &TMainForm::ExploreTargetFolderActionExecute);
    TakeNoteAction = action(QString(), &TMainForm::TakeNoteActionExecute);
    TakeNoteAction->setCheckable(true);
    PauseAction = action(QString(), &TMainForm::PauseActionExecute);
    ShowIconAction = action(QString(), &TMainForm::ShowIconActionExecute);
    ViewLogAction = action(QString(), &TMainForm::ViewLogActionExecute);
    UndoAction = action(QString(), &TMainForm::UndoActionExecute);
    TidyAction = action(QString(), &TMainForm::TidyActionExecute);
    AboutAction = action(QStringLiteral("A&bout..."), &TMainForm::AboutActionExecute);
    StartAtLoginAction = action(QString(), &TMainForm::StartAtLoginActionExecute);
    StartAtLoginAction->setCheckable(true);
}

// Creates every widget with a default that LoadControls then replaces. Needs the actions from
// CreateActions, since Bind reads their state at once. The access keys in the captions are
// repeated between pages on purpose; eventFilter chooses between buttons that clash.
void TMainForm::CreatePages() {
    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(4, 4, 4, 4);
    formLayout->setSpacing(4);
    PageControl = new QTabWidget(this);
    formLayout->addWidget(PageControl, 1);

    // "Files"
    auto* filesPage = new QWidget;
    auto* filesLayout = new QVBoxLayout(filesPage);
    auto* splitter = new QSplitter(Qt::Horizontal, filesPage);
    // Builds one exclusion group and stores its widgets through the references to the pointer
    // members, so both lists have the same layout and selection rules.
    const auto listGroup = [splitter](const QString& caption, QLineEdit*& edit, QListWidget*& list,
                                      QPushButton*& add, QPushButton*& remove,
                                      const QString& addCaption, const QString& removeCaption) {
        auto* group = new QGroupBox(caption, splitter);
        auto* grid = new QGridLayout(group);
        edit = new QLineEdit(group);
        list = new QListWidget(group);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The window opens wide enough for the entries at the platform's font.
        list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        add = NewButton(addCaption, group);
        remove = NewButton(removeCaption, group);
        auto* column = new QVBoxLayout;
        column->addWidget(add);
        column->addWidget(remove);
        column->addStretch(1);
        grid->addWidget(edit, 0, 0, 1, 2);
        grid->addWidget(list, 1, 0);
        grid->addLayout(column, 1, 1);
        splitter->addWidget(group);
    };
    listGroup(QStringLiteral("E&xclude file extensions:"), AddExtensionEdit, ExtensionList,
              AddButton, RemoveButton, QStringLiteral("&Add"), QStringLiteral("&Remove"));
    listGroup(QStringLiteral("Exclude file names:"), AddExcludedFileEdit, ExcludedFileListBox,
              AddExcludedFileButton, RemoveFileButton, QStringLiteral("A&dd"),
              QStringLiteral("Re&move"));
    filesLayout->addWidget(splitter, 1);
    auto* keptNote =
        new QLabel(QString::fromStdU16String(std::u16string(KeptItemsNote)), filesPage);
    keptNote->setWordWrap(true);
    filesLayout->addWidget(keptNote);
    auto* filesStrip = new QHBoxLayout;
    RenameFileCheckBox = new QCheckBox(QStringLiteral("Rename &files"), filesPage);
    RenameFileCheckBox->setChecked(true);
    MoveRenameCheckBox =
        new QCheckBox(QStringLiteral("Mo&ve renamed files and folders"), filesPage);
    filesStrip->addWidget(RenameFileCheckBox);
    filesStrip->addWidget(MoveRenameCheckBox);
    filesStrip->addStretch(1);
    filesLayout->addLayout(filesStrip);
    PageControl->addTab(filesPage, QStringLiteral("Files"));
    connect(AddButton, &QPushButton::clicked, this, &TMainForm::AddButtonClick);
    connect(RemoveButton, &QPushButton::clicked, this, &TMainForm::RemoveButtonClick);
    connect(AddExcludedFileButton, &QPushButton::clicked, this,
            &TMainForm::AddExcludedFileButtonClick);
    connect(RemoveFileButton, &QPushButton::clicked, this, &TMainForm::RemoveFileButtonClick);

    // "Folders"
    auto* foldersPage = new QWidget;
    auto* foldersLayout = new QVBoxLayout(foldersPage);
    auto* targetGroup = new QGroupBox(QStringLiteral("&Target folders:"), foldersPage);
    auto* targetGrid = new QGridLayout(targetGroup);
    DestinationEdit = new QLineEdit(targetGroup);
    FolderTree = new QListWidget(targetGroup);
    FolderTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FolderTree->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    FolderTree->setEditTriggers(QAbstractItemView::DoubleClicked |
                                QAbstractItemView::SelectedClicked |
                                QAbstractItemView::EditKeyPressed);
    // The list is the delegate's parent, as setItemDelegate does not take ownership.
    FolderTree->setItemDelegate(new FolderTreeDelegate(this, FolderTree));
    BrowseButton = NewButton(QString(), targetGroup);
    AddFolderButton = NewButton(QStringLiteral("&Add"), targetGroup);
    RemoveFolderButton = NewButton(QString(), targetGroup);
    OpenButton = NewButton(QStringLiteral("&Open"), targetGroup);
    // Browse and Remove are made without captions and take them from their actions.
    Bind(BrowseButton, BrowseAction, false);
    Bind(AddFolderButton, AddFolderAction, false);
    Bind(RemoveFolderButton, RemoveFolderAction, false);
    auto* folderButtons = new QVBoxLayout;
    for (auto* button : {BrowseButton, AddFolderButton, RemoveFolderButton, OpenButton}) {
        folderButtons->addWidget(button);
    }
    folderButtons->addStretch(1);
    targetGrid->addWidget(DestinationEdit, 0, 0, 1, 2);
    targetGrid->addWidget(FolderTree, 1, 0);
    targetGrid->addLayout(folderButtons, 1, 1);
    foldersLayout->addWidget(targetGroup, 1);
    auto* foldersStrip = new QHBoxLayout;
    MoveFolderCheckBox = new QCheckBox(QStringLiteral("&Move folders"), foldersPage);
    Bind(MoveFolderCheckBox, MoveFolderCheckAction);
    RenameFolderCheckBox = new QCheckBox(QStringLiteral("Rename &folders"), foldersPage);
    RenameFolderCheckBox->setChecked(true);
    DelayLabel = new QLabel(QStringLiteral("&Delay(s):"), foldersPage);
    DelayEdit = new DelaySpinBox(foldersPage);
    DelayEdit->setRange(MinDelaySeconds, MaxDelaySeconds);
    DelayEdit->setValue(3);
    DelayLabel->setBuddy(DelayEdit);
    // The delay stays greyed until EnableDelay turns it on.
    DelayEdit->setEnabled(false);
    DelayLabel->setEnabled(false);
    for (QWidget* widget : std::initializer_list<QWidget*>{MoveFolderCheckBox, RenameFolderCheckBox,
                                                           DelayLabel, DelayEdit}) {
        foldersStrip->addWidget(widget);
    }
    // Three digits are all the delay needs; the captions keep the room.
    DelayEdit->setMaximumWidth(DelayEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                               24);
    foldersStrip->setSpacing(4);
    RenameFolderCheckBox->setMinimumWidth(RenameFolderCheckBox->sizeHint().width());
    foldersStrip->addStretch(1);
    foldersLayout->addLayout(foldersStrip);
    PageControl->addTab(foldersPage, QStringLiteral("Folders"));
    connect(OpenButton, &QPushButton::clicked, this, &TMainForm::OpenButtonClick);
    connect(FolderTree, &QListWidget::itemChanged, this, &TMainForm::FolderTreeItemChanged);

    // "Miscellaneous"
    auto* miscPage = new QWidget;
    auto* miscLayout = new QVBoxLayout(miscPage);
    LogFileLabel = new QLabel(miscPage);
    LogFileLabel->setWordWrap(true);
    LogFileLabel->setTextFormat(Qt::PlainText);
    LogFileLabel->setAutoFillBackground(true);
    LogFileLabel->setMinimumHeight(2 * LogFileLabel->fontMetrics().lineSpacing());
    QPalette labelPalette = LogFileLabel->palette();
    labelPalette.setColor(QPalette::Window,
                          QApplication::palette("QMenuBar").color(QPalette::Window));
    LogFileLabel->setPalette(labelPalette);
    miscLayout->addWidget(LogFileLabel);

    auto* searchRow = new QHBoxLayout;
    auto* searchPanel = new QFrame(miscPage);
    searchPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* searchGrid = new QGridLayout(searchPanel);
    SearchEdit = new QLineEdit(searchPanel);
    // The page is small: the caption sits beside the two choices, on one line.
    DirectionGroup = new QGroupBox(searchPanel);
    DirectionGroup->setFlat(true);
    DirectionGroup->setStyleSheet(
        QStringLiteral("QGroupBox { border: 0; margin: 0; padding: 0; }"));
    auto* directionLayout = new QHBoxLayout(DirectionGroup);
    directionLayout->setContentsMargins(0, 0, 0, 0);
    auto* directionLabel = new QLabel(QStringLiteral("Direction:"), DirectionGroup);
    directionLayout->addWidget(directionLabel);
    UpRadio = new QRadioButton(QStringLiteral("&Up"), DirectionGroup);
    DownRadio = new QRadioButton(QStringLiteral("&Down"), DirectionGroup);
    QFont small = DirectionGroup->font();
    small.setPixelSize(9);
    directionLabel->setFont(small);
    UpRadio->setFont(small);
    DownRadio->setFont(small);
    DownRadio->setChecked(true);
    directionLayout->addWidget(UpRadio);
    directionLayout->addWidget(DownRadio);
    SearchButton = NewButton(QStringLiteral("Sea&rch log"), searchPanel);
    searchGrid->addWidget(SearchEdit, 0, 0, 1, 2);
    searchGrid->addWidget(DirectionGroup, 1, 0);
    searchGrid->addWidget(SearchButton, 1, 1, Qt::AlignBottom);
    searchRow->addWidget(searchPanel, 1);
    auto* logButtons = new QVBoxLayout;
    ViewLogButton = NewButton(QStringLiteral("&View log"), miscPage);
    ClearLogButton = NewButton(QStringLiteral("&Clear log"), miscPage);
    logButtons->addWidget(ViewLogButton);
    logButtons->addWidget(ClearLogButton);
    logButtons->addStretch(1);
    searchRow->addLayout(logButtons);
    miscLayout->addLayout(searchRow);

    LogMemo = new QPlainTextEdit(miscPage);
    LogMemo->setReadOnly(true);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The search's find must stay visible while the focus is on the search field.
    QPalette memoPalette = LogMemo->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        // Only the two selection colours are copied from the active group; the rest of the
        // inactive palette stays as the platform has it.
        memoPalette.setColor(QPalette::Inactive, role, memoPalette.color(QPalette::Active, role));
    }
    LogMemo->setPalette(memoPalette);
    // Lets eventFilter see the box's keys before the box does, for Ctrl+A and Enter.
    LogMemo->installEventFilter(this);
    miscLayout->addWidget(LogMemo, 1);

    auto* notesGroup = new QGroupBox(QStringLiteral("Notes:"), miscPage);
    auto* notesLayout = new QGridLayout(notesGroup);
    NoteCheckBox = new QCheckBox(QStringLiteral("&Take notes"), notesGroup);
    Bind(NoteCheckBox, TakeNoteAction);
    SaveNoteFilesCheckBox = new QCheckBox(QStringLiteral("S&ave note files"), notesGroup);
    auto* separator = new QFrame(notesGroup);
    separator->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    IconCheckBox = new QCheckBox(QStringLiteral("Show &icon"), notesGroup);
    StartAtLoginCheckBox = new QCheckBox(QStringLiteral("Start at &login"), notesGroup);
    Bind(StartAtLoginCheckBox, StartAtLoginAction);
    NotifyCheckBox = new QCheckBox(QStringLiteral("&Notify after each move"), notesGroup);
    notesLayout->addWidget(NoteCheckBox, 0, 0);
    notesLayout->addWidget(SaveNoteFilesCheckBox, 0, 1);
    notesLayout->addWidget(separator, 0, 2, 2, 1);
    notesLayout->addWidget(IconCheckBox, 0, 3);
    notesLayout->addWidget(StartAtLoginCheckBox, 0, 4);
    // Under the icon, whose note it is; on a line of its own, so the window keeps its
    // width.
    notesLayout->addWidget(NotifyCheckBox, 1, 3, 1, 2);
    notesLayout->setColumnStretch(5, 1);
    miscLayout->addWidget(notesGroup);
    HotKeyNoticeLabel = new QLabel(miscPage);
    HotKeyNoticeLabel->setWordWrap(true);
    HotKeyNoticeLabel->setTextFormat(Qt::PlainText);
    HotKeyNoticeLabel->hide();
    miscLayout->addWidget(HotKeyNoticeLabel);
    PageControl->addTab(miscPage, QStringLiteral("Miscellaneous"));
    connect(SearchButton, &QPushButton::clicked, this, &TMainForm::SearchButtonClick);
    connect(ViewLogButton, &QPushButton::clicked, this, &TMainForm::ViewLogButtonClick);
    connect(ClearLogButton, &QPushButton::clicked, this, &TMainForm::ClearLogButtonClick);

    // Comes after the other pages so that Sorting is the last tab, and before the loops below, so
    // that its buttons get the event filter too.
    CreateSortingPage();

    // Button row
    auto* buttonRow = new QHBoxLayout;
    SaveButton = NewButton(QStringLiteral("&Save"), this);
    SaveButton->setDefault(true);
    HideButton = NewButton(QStringLiteral("&Hide"), this);
    AboutButton = NewButton(QString(), this);
    ExitButton = NewButton(QString(), this);
    // Save and Hide keep their own captions, whose access keys the action's text would replace:
    // SaveAction's "Save" has none, and ShowAction carries the tray menu's wording. About and Exit
    // take their action's caption.
    Bind(SaveButton, SaveAction, true);
    Bind(HideButton, ShowAction, true);
    Bind(AboutButton, AboutAction, false);
    Bind(ExitButton, ExitAction, false);
    for (auto* button : {SaveButton, HideButton, AboutButton, ExitButton}) {
        button->setFixedHeight(std::max(24, button->sizeHint().height()));
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    NoTrayLabel = new QLabel(Q(NoTrayLine), this);
    NoTrayLabel->setWordWrap(true);
    NoTrayLabel->hide();
    formLayout->addWidget(NoTrayLabel);
    formLayout->addLayout(buttonRow);

    // Made from the style's name rather than the application's style object, because a QProxyStyle
    // takes ownership of a style object passed to it. setStyle does not take ownership either, so
    // the window is made the parent.
    auto* radioStyle = new RadioListStyle(QApplication::style()->name());
    radioStyle->setParent(this);
    FolderTree->setStyle(radioStyle);

    // A box bound to an action tells of its click through the action's handler.
    for (const PageBox& row : kPageBoxes) {
        // Connected to clicked, not toggled: LoadControls and SetIconCheck set marks from code,
        // and those must not be reported to the controller as a user's change.
        if (row.Action == nullptr) {
            connect(this->*row.Box, &QCheckBox::clicked, this, &TMainForm::PageBoxClicked);
        }
    }

    // Every button takes part in choosing between controls that share an access key.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        button->installEventFilter(this);
    }

    setMinimumSize(363, 311);
}

void TMainForm::CreateTray() {
    PopupMenu = new QMenu(this);
    SelectGroup = new QActionGroup(this);
    SelectGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    connect(SelectGroup, &QActionGroup::triggered, this, &TMainForm::SelectMenuItemClick);
    // The controller's model gives the order of the menu. The actions are the same ones the
    // window's buttons use, so setting a caption here also renames a bound button that has no
    // caption of its own.
    for (const TrayMenuItem& item : controller_.TrayMenu()) {
        if (item.Command == TrayCommand::Separator) {
            PopupMenu->addSeparator();
        } else if (item.Command == TrayCommand::Select) {
            MenuSelect = PopupMenu->addMenu(Q(item.Caption));
        } else if (item.Command == TrayCommand::Recent) {
            MenuRecent = PopupMenu->addMenu(Q(item.Caption));
        } else if (QAction* action = TrayAction(item.Command)) {
            action->setText(Q(item.Caption));
            action->setCheckable(item.Checkable);
            PopupMenu->addAction(action);
        }
    }
    // The marks and enabled states are set after the loop, when both submenus exist: TrayAction
    // reaches the Recent entry through MenuRecent.
    ShowTrayMenuStates(controller_.TrayMenu());

    // The engine's record changes on its own threads; the item follows it when the
    // menu is about to show, which is the only time anyone sees it.
    connect(PopupMenu, &QMenu::aboutToShow, this, &TMainForm::TrayMenuOpening);

    // Without a watch on the trays the icon is made at once. With one that reports no tray, making
    // it is left to TrayChanged.
    if (trays_ == nullptr || trays_->Kind() != TrayKind::None) {
        MakeTrayIcon();
    }
    if (trays_ != nullptr) {
        connect(trays_, &TrayPresence::Changed, this, &TMainForm::TrayChanged);
    }
}

// Finds the QAction behind a menu command. Separators and the Select submenu have none and give
// null, which callers take as nothing to set; Recent gives null as well until its submenu has been
// made.
QAction* TMainForm::TrayAction(TrayCommand command) const {
    switch (command) {
        case TrayCommand::Explore:
            return ExploreTargetFolderAction;
        case TrayCommand::Open:
            return OpenTargetFolderAction;
        case TrayCommand::ViewLog:
            return ViewLogAction;
        case TrayCommand::Undo:
            return UndoAction;
        case TrayCommand::Recent:
            return MenuRecent != nullptr ? MenuRecent->menuAction() : nullptr;
        case TrayCommand::Tidy:
            return TidyAction;
        case TrayCommand::Show:
            return ShowAction;
        case TrayCommand::Pause:
            return PauseAction;
        case TrayCommand::Exit:
            return ExitAction;
        case TrayCommand::Separator:
        case TrayCommand::Select:
            break;
    }
    return nullptr;
}

// Uses setChecked and setEnabled only, so no command runs. A button or box bound to one of these
// actions follows along through Bind.
void TMainForm::ShowTrayMenuStates(const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
        if (QAction* action = TrayAction(item.Command)) {
            action->setChecked(item.Checked);
            action->setEnabled(item.Enabled);
        }
    }
}

// Rebuilds the Recent submenu from a fresh snapshot each time the menu is about to open. The
// snapshot stays in recentShown_, because the entries know their item only by index: if PutBack
// read the engine's live list instead, a move made while the menu was open could shift the index
// to another item.
void TMainForm::TrayMenuOpening() {
    std::vector<RecentMove> recent;
    recentShown_.clear();
    if (FileMonitor) {
        recentShown_ = FileMonitor->RecentlyMoved();
    }
    for (const TFileMonitor::RecentItem& item : recentShown_) {
        recent.push_back({item.Item.Name, item.Item.TargetPath, item.Gone});
    }
    // Undo and Tidy are offered only by an engine that exists; without one both conditions are
    // false and the recent list is empty.
    ShowTrayMenuStates(controller_.TrayMenuOpening(FileMonitor && FileMonitor->CanUndo(), recent,
                                                   FileMonitor && FileMonitor->Tidying()));
    // The entries' menus are children of the submenu: clearing it frees them too.
    for (QMenu* entry : MenuRecent->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        // Deleted through the event loop rather than on the spot, since this runs inside the
        // menu's own aboutToShow signal.
        entry->deleteLater();
    }
    MenuRecent->clear();
    const std::vector<RecentMenuEntry>& entries = controller_.RecentEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QMenu* entry = MenuRecent->addMenu(Q(entries[i].Caption));
        entry->menuAction()->setEnabled(entries[i].Enabled);
        for (const RecentCommandItem& command : RecentEntryCommands()) {
            // The index and the command are captured by value, as the loop variables are gone when
            // the entry is clicked. The index counts in the order of the controller's entries.
            entry->addAction(Q(command.Caption), this, [this, i, which = command.Command] {
                controller_.RecentClicked(i, which);
            });
        }
    }
}

// Needs PopupMenu, so CreateTray calls it after filling the menu. The icon stays invisible until
// ShowTrayIcon shows it. Picture and hint come from the present pause state, because a tray may
// first appear while the program is already paused.
void TMainForm::MakeTrayIcon() {
    const PauseState& pause = controller_.Pause();
    TrayControlIcon = new QSystemTrayIcon(pause.Paused() ? PausedIcon() : windowIcon(), this);
    TrayControlIcon->setContextMenu(PopupMenu);
    TrayControlIcon->setToolTip(Q(pause.Hint()));
    connect(TrayControlIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    TrayControlIconDblClick();
                } else if (reason == QSystemTrayIcon::Trigger) {
                    // What a single click does depends on the kind of tray, so StepFor chooses the
                    // step; a double click always goes the way of the Show action.
                    controller_.TakeWindowStep(StepFor(ReachBy::TrayClick, CurrentTray()));
                }
            });
    connect(TrayControlIcon, &QSystemTrayIcon::messageClicked, this,
            [this] { controller_.BalloonClicked(); });
}

TrayKind TMainForm::CurrentTray() const {
    // Without a watch on the trays (a window made on its own) the icon is made at once
    // and Qt finds the tray; double clicks are what every tray then reports.
    return trays_ != nullptr ? trays_->Kind() : TrayKind::XEmbed;
}

void TMainForm::ShowTrayIcon(bool shown) {
    // There may be no icon yet when no tray was found. The wish is then not stored here;
    // TrayChanged asks the options again when it makes the icon.
    if (TrayControlIcon != nullptr) {
        TrayControlIcon->setVisible(shown);
    }
}

void TMainForm::TrayChanged(TrayKind kind) {
    NoTrayLabel->setVisible(kind == TrayKind::None);
    // The icon is made once, when the first tray appears, and kept if the tray goes away and
    // returns. Its visibility has to be set here, because the ShowTrayIcon call in LoadControls
    // found no icon to show.
    if (kind != TrayKind::None && TrayControlIcon == nullptr) {
        MakeTrayIcon();
        ShowTrayIcon(AppOptions.ShowIcon);
    }
}

void TMainForm::TakeRemoteAction(RemoteAction action) {
    controller_.TakeRemoteAction(action, CurrentTray());
}

void TMainForm::ShowAtStart(bool hasScreen) {
    // The line about the missing tray needs a watch that reports none; a window without a watch
    // does not claim that there is no tray.
    NoTrayLabel->setVisible(trays_ != nullptr && trays_->Kind() == TrayKind::None);
    controller_.ShowAtStart(CurrentTray(), hasScreen);
}

// Puts the saved options into the widgets. The checks set here raise no click, so the controller
// hears nothing until PageChanged passes it the finished page in one go. The target folders are
// not filled here but by FillFolderTree, and the login mark comes from the autostart entry instead
// of the options.
void TMainForm::LoadControls() {
    const SettingsPage page = SettingsPageFromOptions(AppOptions);
    DestinationEdit->setText(Q(AppOptions.DestinationFolder));
    SetListEntries(ExtensionList, page.ExcludedExt);
    SetListEntries(ExcludedFileListBox, page.ExcludedFiles);
    for (const PageBox& row : kPageBoxes) {
        if (row.Action != nullptr) {
            (this->*row.Action)->setChecked(page.*row.Setting);
        } else {
            (this->*row.Box)->setChecked(page.*row.Setting);
        }
    }
    ShowDelayText(page.DelayText);
    // The rule model is replaced first, since ShowSortRules draws from it.
    sortRules_.Reset(page.SortRules);
    ShowSortRules();
    controller_.PageChanged(page);
    ShowTrayIcon(page.ShowIcon);
    LoadStartAtLogin();
}

// Reads the page as it stands in the widgets, including edits that are not saved yet. Boxes bound
// to an action can be read like the others, because Bind keeps the box equal to its action.
SettingsPage TMainForm::ReadPage() const {
    SettingsPage page;
    page.ExcludedExt = ListEntries(ExtensionList);
    page.ExcludedFiles = ListEntries(ExcludedFileListBox);
    for (const PageBox& row : kPageBoxes) {
        page.*row.Setting = (this->*row.Box)->isChecked();
    }
    page.Folders = Folders();
    // The text without any prefix or suffix, as the page keeps the delay as text.
    page.DelayText = U(DelayEdit->cleanText());
    page.SortRules = sortRules_.Rules();
    return page;
}

void TMainForm::PageBoxClicked() {
    // Sends the whole page, not just the clicked box, so that settings which depend on one another
    // are judged together.
    controller_.PageChanged(ReadPage());
}

void TMainForm::ShowDelayText(const std::u16string& text) {
    // Text that is no number becomes 0, and setValue brings it into the range set in CreatePages,
    // so the field always shows an allowed delay.
    DelayEdit->setValue(Q(text).toInt());
}

void TMainForm::EnablePageBox(bool SettingsPage::*box, bool enabled) {
    for (const PageBox& row : kPageBoxes) {
        if (row.Setting != box) {
            continue;
        }
        // Where there is an action, it is the one to grey: a box greyed directly would be enabled
        // again by Bind at the action's next change.
        if (row.Action != nullptr) {
            (this->*row.Action)->setEnabled(enabled);
        } else {
            (this->*row.Box)->setEnabled(enabled);
        }
    }
}

void TMainForm::EnableDelay(bool enabled) {
    // The label is greyed with its field, so the pair reads as one control.
    DelayEdit->setEnabled(enabled);
    DelayLabel->setEnabled(enabled);
}

void TMainForm::CreateSortingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel(Q(SortingPageNote), page);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);
    auto* rulesRow = new QHBoxLayout;
    SortRuleListBox = new QListWidget(page);
    SortRuleListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    rulesRow->addWidget(SortRuleListBox, 1);
    auto* buttons = new QVBoxLayout;
    AddRuleButton = NewButton(QStringLiteral("&Add..."), page);
    EditRuleButton = NewButton(QStringLiteral("Ed&it..."), page);
    RemoveRuleButton = NewButton(QStringLiteral("&Remove"), page);
    RuleUpButton = NewButton(QStringLiteral("&Up"), page);
    RuleDownButton = NewButton(QStringLiteral("Do&wn"), page);
    for (auto* button :
         {AddRuleButton, EditRuleButton, RemoveRuleButton, RuleUpButton, RuleDownButton}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    rulesRow->addLayout(buttons);
    layout->addLayout(rulesRow, 1);
    auto* commonRow = new QHBoxLayout;
    AddCommonRulesButton = NewButton(QStringLiteral("Add &common rules"), page);
    commonRow->addWidget(AddCommonRulesButton);
    commonRow->addStretch(1);
    layout->addLayout(commonRow);
    PageControl->addTab(page, QStringLiteral("Sorting"));
    SortRuleForm = new TSortRuleForm(this);

    connect(SortRuleListBox, &QListWidget::currentRowChanged, this, [this](int row) {
        // Qt reports -1 when no row is current, which becomes an empty selection. ShowSortRules
        // then refreshes the buttons for the new row.
        sortRules_.Select(row < 0 ? std::nullopt : std::optional<std::size_t>(row));
        ShowSortRules();
    });
    connect(SortRuleListBox, &QListWidget::itemDoubleClicked, this,
            &TMainForm::EditRuleButtonClick);
    connect(AddRuleButton, &QPushButton::clicked, this, &TMainForm::AddRuleButtonClick);
    connect(EditRuleButton, &QPushButton::clicked, this, &TMainForm::EditRuleButtonClick);
    connect(RemoveRuleButton, &QPushButton::clicked, this, &TMainForm::RemoveRuleButtonClick);
    connect(RuleUpButton, &QPushButton::clicked, this, [this] { MoveRuleClick(true); });
    connect(RuleDownButton, &QPushButton::clicked, this, [this] { MoveRuleClick(false); });
    connect(AddCommonRulesButton, &QPushButton::clicked, this,
            &TMainForm::AddCommonRulesButtonClick);
}

// Draws the list, the selection and the buttons from sortRules_, which holds the truth; handlers
// change the model first and then call this. Signals are blocked because clearing the list and
// setting the current row would raise currentRowChanged and write a passing selection back into
// the model.
void TMainForm::ShowSortRules() {
    const SortRuleList& rules = sortRules_.Rules();
    QSignalBlocker block(SortRuleListBox);
    // Rows are rebuilt only when their number changed. After an edit or a move the same items stay
    // and just get new captions.
    if (SortRuleListBox->count() != static_cast<int>(rules.size())) {
        SortRuleListBox->clear();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            SortRuleListBox->addItem(QString());
        }
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SortRuleListBox->item(static_cast<int>(i))->setText(Q(SortRuleCaption(rules[i])));
    }
    const auto selected = sortRules_.Selected();
    SortRuleListBox->setCurrentRow(selected ? static_cast<int>(*selected) : -1);
    if (!selected) {
        // Without a selected rule the highlight is removed as well as the current row.
        SortRuleListBox->clearSelection();
    }
    const SortRuleButtons state = sortRules_.Buttons();
    EditRuleButton->setEnabled(state.Edit);
    RemoveRuleButton->setEnabled(state.Remove);
    RuleUpButton->setEnabled(state.Up);
    RuleDownButton->setEnabled(state.Down);
}

void TMainForm::AddRuleButtonClick() {
    // An empty result means that no rule came back from the form, and the list stays as it is.
    if (const auto rule = SortRuleForm->Ask({})) {
        sortRules_.Add(*rule);
        ShowSortRules();
    }
}

void TMainForm::EditRuleButtonClick() {
    const auto selected = sortRules_.Selected();
    // A double click arrives here without passing the button's enabled state, so the selection is
    // checked before it is used as an index.
    if (!selected) {
        return;
    }
    if (const auto rule = SortRuleForm->Ask(sortRules_.Rules()[*selected])) {
        sortRules_.ReplaceSelected(*rule);
        ShowSortRules();
    }
}

void TMainForm::RemoveRuleButtonClick() {
    sortRules_.RemoveSelected();
    ShowSortRules();
}

void TMainForm::MoveRuleClick(bool up) {
    // The model moves the selection with its rule, and the redraw shows both.
    sortRules_.MoveSelected(up);
    ShowSortRules();
}

void TMainForm::AddCommonRulesButtonClick() {
    sortRules_.AddCommonRules();
    ShowSortRules();
}

void TMainForm::LoadStartAtLogin() {
    // The autostart entry itself is read, not a stored setting, so the mark shows what is really
    // on disk. Setting it does not trigger the action, so nothing is written back.
    StartAtLoginAction->setChecked(AutostartIsOn(platform::ReadAutostartEntry(AutostartFileName)));
}

void TMainForm::StartAtLoginActionExecute() {
    // A checkable action has already flipped when triggered arrives, so its mark is the state the
    // user wants.
    const bool on = StartAtLoginAction->isChecked();
    const platform::ErrorCode error =
        on ? platform::WriteAutostartEntry(AutostartFileName,
                                           AutostartEntryText(platform::ProgramPath()))
           : platform::RemoveAutostartEntry(AutostartFileName);
    if (error != 0) {
        QMessageBox::critical(
            this, QStringLiteral("Skivora"),
            QStringLiteral("The login start could not be %1 in %2: %3.")
                .arg(on ? QStringLiteral("set up") : QStringLiteral("removed"),
                     Q(platform::AutostartFolder()), QString::fromLocal8Bit(std::strerror(error))));
    }
    // Read back after success and failure alike: if the entry could not be written, the mark
    // returns to what is there.
    LoadStartAtLogin();
}

// Works out the size for the first showing: the layout's wish, more height for the log, then the
// limits of the screen and the window's minimum.
QSize TMainForm::FittedSize() const {
    // The layout's wish already holds every list's entries (they adjust to their
    // contents); the log box is given room for a useful number of lines on top.
    QSize wanted = sizeHint();
    // Twelve lines plus the frame and the document margin on both sides. With a line spacing of
    // 16, a frame of 1 and a margin of 4 this is 192 + 2 + 8 = 202; if the box's own hint is 192
    // high, the window grows by the missing 10.
    const int logRoom = kInitialLogLines * LogMemo->fontMetrics().lineSpacing() +
                        2 * LogMemo->frameWidth() +
                        static_cast<int>(2 * LogMemo->document()->documentMargin());
    if (LogMemo->sizeHint().height() < logRoom) {
        wanted.rheight() += logRoom - LogMemo->sizeHint().height();
    }
    wanted = wanted.expandedTo(minimumSize());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // A very long target path must not make the window wider than the screen.
        const QSize room = screen->availableGeometry().size() * 9 / 10;
        // The minimum is applied last and so wins over the screen limit. On a screen 380 wide the
        // limit is 342, and the width goes back up to 363.
        wanted = wanted.boundedTo(room).expandedTo(minimumSize());
    }
    return wanted;
}

// ---- Save and the "Files" page

void TMainForm::SaveActionExecute() {
    // Saves what the widgets show now, not the page last reported by a click.
    controller_.SaveClicked(ReadPage());
}

WideStringList TMainForm::ListEntries(const QListWidget* list) {
    WideStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries.push_back(U(list->item(i)->text()));
    }
    return entries;
}

// One flag per row in list order, so flag i belongs to entry i of ListEntries or Folders; with the
// second of three rows selected it is false, true, false. Both must be read without a change of
// the list in between.
std::vector<bool> TMainForm::ListSelection(const QListWidget* list) {
    std::vector<bool> selected;
    for (int i = 0; i < list->count(); ++i) {
        selected.push_back(list->item(i)->isSelected());
    }
    return selected;
}

void TMainForm::SetListEntries(QListWidget* list, const WideStringList& entries) {
    // Refilling drops the selection, which is wanted after a removal: the rows it named are gone.
    list->clear();
    for (const auto& entry : entries) {
        list->addItem(Q(entry));
    }
}

void TMainForm::AddExclusionFrom(QListWidget* list, const QLineEdit* edit) {
    WideStringList entries = ListEntries(list);
    // An accepted entry is read back from the end of the list instead of from the edit field, so
    // the widget shows exactly what was stored. A refused one changes nothing, and adding a single
    // row keeps the present selection.
    if (AddExclusion(entries, U(edit->text()))) {
        list->addItem(Q(entries.back()));
    }
}

void TMainForm::RemoveSelectedExclusionsOf(QListWidget* list) {
    // The rule works on a copy of the entries and the widget is refilled from the result, so no
    // row numbers shift while rows are being removed.
    WideStringList entries = ListEntries(list);
    RemoveSelectedExclusions(entries, ListSelection(list));
    SetListEntries(list, entries);
}

void TMainForm::AddButtonClick() {
    AddExclusionFrom(ExtensionList, AddExtensionEdit);
}

void TMainForm::RemoveButtonClick() {
    RemoveSelectedExclusionsOf(ExtensionList);
}

void TMainForm::AddExcludedFileButtonClick() {
    AddExclusionFrom(ExcludedFileListBox, AddExcludedFileEdit);
}

void TMainForm::RemoveFileButtonClick() {
    RemoveSelectedExclusionsOf(ExcludedFileListBox);
}

void TMainForm::MoveFolderCheckActionExecute() {
    // By the time an action reports triggered, its new mark has already reached the bound box, so
    // ReadPage picks up the new value.
    PageBoxClicked();
}

void TMainForm::TakeNoteActionExecute() {
    PageBoxClicked();
}

// ---- Target folders and the Select submenu

QStringList TMainForm::FolderPaths() const {
    QStringList paths;
    for (int i = 0; i < FolderTree->count(); ++i) {
        paths << FolderTree->item(i)->text();
    }
    return paths;
}

// Row of the target folder, or -1 when no node is checked, as in an empty list.
int TMainForm::CheckedFolder() const {
    for (int i = 0; i < FolderTree->count(); ++i) {
        if (FolderTree->item(i)->checkState() == Qt::Checked) {
            return i;
        }
    }
    return -1;
}

// Takes the paths from the items' data, because their text is shaped for the menu and may differ
// from the path.
QStringList TMainForm::SelectPaths() const {
    QStringList paths;
    for (const QAction* item : MenuSelect->actions()) {
        paths << item->data().toString();
    }
    return paths;
}

// Position of the checked item in the submenu, or -1 when there is none.
int TMainForm::CheckedSelect() const {
    const auto items = MenuSelect->actions();
    for (int i = 0; i < items.size(); ++i) {
        if (items[i]->isChecked()) {
            return i;
        }
    }
    return -1;
}

// Reads the nodes in row order, so a row number is also an index into the result;
// FolderTreeItemChanged and the removal depend on this.
TargetFolderList TMainForm::Folders() const {
    TargetFolderList list;
    for (int i = 0; i < FolderTree->count(); ++i) {
        const QListWidgetItem* node = FolderTree->item(i);
        list.push_back({U(node->text()), node->checkState() == Qt::Checked});
    }
    return list;
}

// Brings the nodes in line with the list. When the counts are equal only the marks are written, so
// a caller must then pass the same paths in the same order; a changed path would not be shown. A
// different count rebuilds every node and loses the selection.
void TMainForm::ShowFolders(const TargetFolderList& list) {
    if (static_cast<int>(list.size()) != FolderTree->count()) {
        QSignalBlocker block(FolderTree);
        FolderTree->clear();
        for (const auto& folder : list) {
            AppendFolderNode(Q(folder.Path), folder.Checked);
        }
        return;
    }
    // The same nodes: only their marks change, and the selection stays.
    for (int i = 0; i < FolderTree->count(); ++i) {
        SetNodeChecked(FolderTree->item(i), list[static_cast<std::size_t>(i)].Checked);
    }
}

void TMainForm::AppendFolderNode(const QString& path, bool checked) {
    QSignalBlocker block(FolderTree);
    auto* node = new QListWidgetItem(path);
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                   Qt::ItemIsUserCheckable);
    // Added before the mark is set, so that SetNodeChecked can find the list through the node. Its
    // own blocker puts back the blocked state it found, so the list stays silent until this method
    // returns.
    FolderTree->addItem(node);
    SetNodeChecked(node, checked);
}

void TMainForm::FillFolderTree() {
    ShowFolders(TargetFoldersFromOptions(AppOptions));
}

void TMainForm::FolderTreeItemChanged(QListWidgetItem* node) {
    // With A checked and B not, a click on B makes its state checked while its stored mark is
    // still false. The difference reveals the click; CheckFolder then settles the whole list on
    // that row, and ShowFolders writes marks and stored marks together. After a change of text the
    // two are equal and nothing happens.
    const bool checked = node->checkState() == Qt::Checked;
    if (checked == node->data(WasCheckedRole).toBool()) {
        return;  // its text changed
    }
    TargetFolderList list = Folders();
    CheckFolder(list, static_cast<std::size_t>(FolderTree->row(node)));
    ShowFolders(list);
}

void TMainForm::FolderTreeNewText(QListWidgetItem* node, const QString& text) {
    // The delegate looks the node up by row, and a row that no longer exists gives null.
    if (node == nullptr) {
        return;
    }
    // Nothing comes back for a text that is not accepted, and the node keeps its old path. An
    // accepted path is shown in the form that EditedFolder returns, not as typed.
    if (const auto path = EditedFolder(U(text))) {
        QSignalBlocker block(FolderTree);
        node->setText(Q(*path));
    }
}

void TMainForm::AddFolderActionExecute() {
    // The present folders go along so that the rule can judge the new path against them. An
    // accepted folder is added unchecked: adding does not change the target.
    if (const auto path = FolderToAdd(U(DestinationEdit->text()), Folders())) {
        AppendFolderNode(Q(*path), false);
    }
}

void TMainForm::RemoveFolderActionExecute() {
    TargetFolderList list = Folders();
    // Selection and folders are read from the same rows, so their indexes agree. When nothing was
    // removed, ShowFolders only rewrites the marks.
    RemoveSelectedFolders(list, ListSelection(FolderTree));
    ShowFolders(list);
}

void TMainForm::BrowseActionExecute() {
    // Made on first use and then kept, so that it opens again where it was left.
    if (FolderForm == nullptr) {
        FolderForm = new TFolderForm(this);
    }
    if (FolderForm->exec() == QDialog::Accepted) {
        // The chosen folder only goes into the edit field; the Add button is what puts it into the
        // list.
        DestinationEdit->setText(FolderForm->CurrentFolder());
    }
}

void TMainForm::OpenPath(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TMainForm::OpenInDesktop(const std::u16string& path, OpenWay) {
    // The desktop has one way to show a folder: its file manager.
    OpenPath(Q(path));
}

void TMainForm::OpenButtonClick() {
    // The controller gets the selection flags by row, not the paths.
    controller_.OpenClicked(ListSelection(FolderTree));
}

void TMainForm::OpenTargetFolderActionExecute() {
    controller_.RunTrayCommand(TrayCommand::Open);
}

void TMainForm::ExploreTargetFolderActionExecute() {
    controller_.RunTrayCommand(TrayCommand::Explore);
}

void TMainForm::BuildSelectMenu() {
    controller_.BuildSelectMenu();
}

void TMainForm::FillSelectMenu(const std::vector<SelectItem>& items) {
    // actions() returns a list of its own, so items can be deleted while it is walked. Each leaves
    // the exclusive group first, so the group holds no item from the old menu.
    for (QAction* item : MenuSelect->actions()) {
        SelectGroup->removeAction(item);
        delete item;
    }
    // The order here is what CheckSelectItem and SelectMenuItemClick count by: the third entry is
    // index 2 in both. Setting the mark raises no triggered signal, so filling the menu does not
    // choose a target.
    for (const SelectItem& entry : items) {
        auto* item = new QAction(Q(SelectMenuText(entry.Path)), MenuSelect);
        item->setData(Q(entry.Path));
        item->setCheckable(true);
        item->setChecked(entry.Checked);
        SelectGroup->addAction(item);
        MenuSelect->addAction(item);
    }
}

void TMainForm::EnableUndo(bool enabled) {
    UndoAction->setEnabled(enabled);
}

void TMainForm::CheckSelectItem(std::size_t index) {
    const QList<QAction*> items = MenuSelect->actions();
    // An index past the end is ignored. The exclusive group takes the mark off the former item by
    // itself.
    if (index < static_cast<std::size_t>(items.size())) {
        items[static_cast<qsizetype>(index)]->setChecked(true);
    }
}

void TMainForm::SelectMenuItemClick(QAction* item) {
    // The exclusive group has already checked the item; the controller knows which
    // item was the target before.
    const qsizetype index = MenuSelect->actions().indexOf(item);
    // indexOf gives -1 for an item that is not in the submenu, which is no choice to report.
    if (index >= 0) {
        controller_.SelectClicked(static_cast<std::size_t>(index));
    }
}

// ---- Tray, pause and hot keys

void TMainForm::ShowPause(const PauseState& pause) {
    // The menu states are refreshed even without a tray icon, since the window's buttons share
    // these actions. An icon made later takes its picture and hint from the pause state in
    // MakeTrayIcon.
    ShowTrayMenuStates(controller_.TrayMenu());
    if (TrayControlIcon != nullptr) {
        TrayControlIcon->setToolTip(Q(pause.Hint()));
        TrayControlIcon->setIcon(pause.Paused() ? PausedIcon() : windowIcon());
    }
}

bool TMainForm::SettingsWindowShown() const {
    return isVisible();
}

void TMainForm::ShowSettingsWindow() {
    // Showing is not enough for a window that is already open behind others, so it is also raised
    // and asked to take the focus.
    show();
    raise();
    activateWindow();
}

void TMainForm::HideSettingsWindow() {
    hide();
}

void TMainForm::RaiseSettingsWindow() {
    raise();
    activateWindow();
}

void TMainForm::CloseSettingsWindow() {
    // Tag is set before close(), which runs closeEvent at once and lets the controller decide.
    // close() returns true only if that event was accepted, so ExitConfirmed is not emitted after
    // a refusal.
    Tag = 1;
    if (close()) {
        emit ExitConfirmed();
    }
}

void TMainForm::SetIconCheck(bool checked) {
    // Does not emit clicked, so the controller is not told of a change made from code.
    IconCheckBox->setChecked(checked);
}

void TMainForm::LockLog(bool locked) {
    AppOptions.Logger->SetSynchronized(locked);
}

void TMainForm::AbortNotes() {
    NotePromptDialog->AbortAll();
}

void TMainForm::ShowActionExecute() {
    controller_.ToggleWindow();
}

void TMainForm::PauseActionExecute() {
    controller_.TogglePause();
}

void TMainForm::ShowIconActionExecute() {
    controller_.ToggleIcon();
}

void TMainForm::ExitActionExecute() {
    controller_.Exit();
}

void TMainForm::TrayControlIconDblClick() {
    // Through the action, so that a double click does nothing while the action is disabled.
    ShowAction->trigger();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Every way of closing the window ends here, including its title bar; an ignored event leaves
    // the window open.
    if (controller_.CloseRequested()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TMainForm::ApplicationHotKeyEventsMessage(int key, Qt::KeyboardModifiers modifiers) {
    HotKeyPress press;
    // Qt's codes for A to Z equal the letters' own character codes, so Qt::Key_H (0x48) becomes
    // 'H' by a plain cast. Any other key gives 0, which is no letter.
    press.Letter = key >= Qt::Key_A && key <= Qt::Key_Z ? static_cast<char16_t>(key) : u'\0';
    press.Ctrl = modifiers.testFlag(Qt::ControlModifier);
    press.Alt = modifiers.testFlag(Qt::AltModifier);
    press.Shift = modifiers.testFlag(Qt::ShiftModifier);
    press.Meta = modifiers.testFlag(Qt::MetaModifier);
    controller_.HotKey(press);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // Save is the window's default button: Enter that no control took runs it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The window is a plain QWidget, and Qt handles Enter for a default button only in a
        // QDialog, so it is done here. The keypad's Enter carries KeypadModifier, which is why
        // that bit is masked out; with Ctrl, Alt or Shift the key goes to the base class.
        SaveAction->trigger();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::showEvent(QShowEvent* event) {
    // Read at each showing, as the entry can change outside this window while it is hidden.
    LoadStartAtLogin();
    // Size and position are set only the first time, so later showings keep what the user made of
    // them. The resize comes before the frame is measured, because centring needs the final size.
    if (!centred_) {
        centred_ = true;
        resize(FittedSize());
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TMainForm::AboutActionExecute() {
    // Made on first use and kept for the next time.
    if (AboutForm == nullptr) {
        AboutForm = new TAboutForm(this);
    }
    AboutForm->exec();
}

// ---- Log page

void TMainForm::SetLogText(const QString& text) {
    SetNormalizedLogText(NormalizeLineBreaks(View(text)));
}

// Takes text whose breaks are all CR LF already. logText_ and lineBreaks_ must change together,
// and only here, because the selection methods convert positions with both. lineBreaks_ holds the
// index of each CR in rising order: "ab\r\ncd\r\n" gives 2 and 6. The condition i + 1 < size also
// keeps empty text out of the loop.
void TMainForm::SetNormalizedLogText(QString text) {
    logText_ = std::move(text);
    lineBreaks_.clear();
    const std::u16string_view shown = View(logText_);
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        if (shown[i] == u'\r' && shown[i + 1] == u'\n') {
            lineBreaks_.push_back(static_cast<int>(i));
            ++i;
        }
    }
    // Through the document, not the box: the box's setPlainText would then set the
    // default character format over the whole text once more, a pass over every line.
    LogMemo->document()->setPlainText(logText_);
    QTextCursor start(LogMemo->document());
    // The new text starts with no selection and the cursor at the top; a caller that wants to keep
    // the selection has to put it back.
    LogMemo->setTextCursor(start);
}

// The box keeps a line break as one position; the search counts CR LF as two. The
// breaks are in order, so a position maps by one binary search.
std::pair<int, int> TMainForm::LogSelection() const {
    const QTextCursor cursor = LogMemo->textCursor();
    const auto toText = [this](int position) {
        // Break j sits at box position lineBreaks_[j] - j; those before the position count.
        std::size_t before = 0;
        std::size_t count = lineBreaks_.size();
        while (count > 0) {
            const std::size_t half = count / 2;
            const std::size_t j = before + half;
            // With breaks at 2 and 6, box position 3 is the start of "cd". Break 1 sits at 6 - 1 =
            // 5 and does not count, break 0 sits at 2 and does, so the text position is 3 + 1 = 4.
            // The comparison is strict: position 2, just before the first break, stays 2.
            if (lineBreaks_[j] - static_cast<int>(j) < position) {
                before = j + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return position + static_cast<int>(before);
    };
    const int start = toText(cursor.selectionStart());
    // Both ends are converted separately, so a break inside the selection adds two to the length.
    return {start, toText(cursor.selectionEnd()) - start};
}

void TMainForm::SetLogSelection(int start, int length) {
    const auto toBox = [this](int position) {
        // The reverse of LogSelection: takes off one for each CR that lies before the position.
        // With breaks at 2 and 6, text position 4 has one CR before it and becomes 3. A position
        // between CR and LF, such as 3, becomes 2, the place before the break.
        const auto passed = std::upper_bound(lineBreaks_.begin(), lineBreaks_.end(), position - 1);
        return position - static_cast<int>(passed - lineBreaks_.begin());
    };
    QTextCursor cursor(LogMemo->document());
    cursor.setPosition(toBox(start));
    // The anchor stays at the start and the cursor moves to the end, which makes the selection; it
    // is then scrolled into view.
    cursor.setPosition(toBox(start + length), QTextCursor::KeepAnchor);
    LogMemo->setTextCursor(cursor);
    LogMemo->ensureCursorVisible();
}

void TMainForm::ViewLogButtonClick() {
    controller_.ViewLogClicked();
}

void TMainForm::ShowLogText(std::u16string read) {
    QString text = NormalizeLineBreaks(read);
    // Text that has not changed is left alone, so viewing the log again keeps the selection and
    // the scroll position and saves filling the box anew. Both sides are compared in CR LF form.
    if (text != logText_) {
        SetNormalizedLogText(std::move(text));
    }
}

void TMainForm::ShowLogError() {
    // Read before the text is replaced, which moves the cursor to the top, and put back
    // afterwards.
    const auto [start, length] = LogSelection();
    SetNormalizedLogText(Q(WithOpenLogError(View(logText_))));
    SetLogSelection(start, length);
}

void TMainForm::ClearLogButtonClick() {
    // The log itself is cleared, and the box then shows a line saying so instead of the old text.
    AppOptions.Logger->Clear();
    SetLogText(Q(LogCleared));
}

void TMainForm::ViewLogActionExecute() {
    controller_.RunTrayCommand(TrayCommand::ViewLog);
}

void TMainForm::UndoActionExecute() {
    controller_.RunTrayCommand(TrayCommand::Undo);
}

void TMainForm::UndoLastMove() {
    FileMonitor->UndoLastMove();
}

void TMainForm::TidyActionExecute() {
    controller_.RunTrayCommand(TrayCommand::Tidy);
}

void TMainForm::PutBack(std::size_t index) {
    // The index refers to the snapshot taken when the menu opened; one outside it does nothing.
    if (index < recentShown_.size()) {
        FileMonitor->PutBack(recentShown_[index].Item);
    }
}

std::size_t TMainForm::CountTidy() {
    return FileMonitor->CountTidy();
}

void TMainForm::TidyNow() {
    FileMonitor->TidyNow();
}

// No is the default button, and any answer but Yes counts as no, so an absent-minded Enter does
// not agree.
bool TMainForm::AskYesNo(std::u16string_view question) {
    // The window is hidden while anything can be tidied: the question stands alone.
    return QMessageBox::question(nullptr, QStringLiteral("Skivora"), Q(question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void TMainForm::ShowMessage(std::u16string_view text) {
    QMessageBox::information(nullptr, QStringLiteral("Skivora"), Q(text));
}

void TMainForm::ShowInFolder(const std::u16string& path, const std::u16string& folder) {
    // The file manager's own interface picks the item out; asked without waiting, as a
    // file manager that the bus starts for it may take a while. Without one (no such
    // service, or an error) the folder opens as it is.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(Q(path)).toString(QUrl::FullyEncoded)} << QString();
    // The answer comes after this method has returned, so the callback keeps its own copy of the
    // folder and not the reference. The watcher frees itself when finished, or goes with the
    // window.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [folder = Q(folder)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (finished->isError()) {
                    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
                }
            });
}

void TMainForm::ShowMoveNotice(const QString& text, const QString& targetFolder) {
    ShowNotice(text, targetFolder, NoticeIcon::Information);
}

void TMainForm::ShowNotice(const QString& text, const QString& targetFolder, NoticeIcon icon) {
    // The way to tell the user is chosen anew for each notice, since the notification service, the
    // tray and the icon's visibility can all change while the program runs.
    const bool iconShown = TrayControlIcon != nullptr && TrayControlIcon->isVisible();
    controller_.ShowNotice(View(text), U(targetFolder), icon,
                           ChooseNoticeWay(Notices->ServiceRunning(), CurrentTray(), iconShown));
}

void TMainForm::ShowServiceNotice(std::u16string_view text, const std::u16string& folder) {
    Notices->Show(QStringLiteral("Skivora"), Q(text), Q(folder));
}

void TMainForm::ShowBalloon(std::u16string_view text, NoticeIcon icon) {
    // Without a tray icon there is nothing to attach a balloon to, and the call does nothing.
    if (TrayControlIcon != nullptr) {
        TrayControlIcon->showMessage(QStringLiteral("Skivora"), Q(text), TrayIconOf(icon));
    }
}

void TMainForm::SearchButtonClick() {
    const std::u16string pattern = U(SearchEdit->text());
    const auto [start, length] = LogSelection();
    // The search runs on logText_, where a break counts as two, and so do the start and length
    // from LogSelection. Passing the present selection lets a repeated search go on from the last
    // find. SetLogSelection converts the result back for the box; without a match the selection
    // stays.
    const auto found = FindInLog(View(logText_), pattern, static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(length), UpRadio->isChecked());
    if (found) {
        SetLogSelection(static_cast<int>(*found), static_cast<int>(pattern.size()));
    }
}

// Handles the log box's keys and the access keys shared by several buttons. Returning true ends
// the event here; everything else goes on to the base class. Only objects that had this filter
// installed in CreatePages are seen.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LogMemo && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            LogMemo->selectAll();
            return true;
        }
        // The log box is a text box: Enter belongs to it even though, read-only, it
        // does nothing with the key, and must not run the window's default button.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            return true;
        }
    }
    if (event->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
        // Two shown buttons share an access key (on the Folders page "&Browse" and the
        // window's "A&bout..."). Qt would only move the focus between them at each
        // press; the button on the page in front runs instead, as a user looking at
        // that page expects, and otherwise the first of them in the window.
        const QKeySequence pressed = static_cast<QShortcutEvent*>(event)->key();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
            // Buttons on tabs behind the front one are not visible and drop out here. Both
            // "&Browse" and "A&bout..." have the mnemonic Alt+B, so on the Folders page both
            // remain.
            if (!button->isVisible() || !button->isEnabled() ||
                QKeySequence::mnemonic(button->text()) != pressed) {
                continue;
            }
            const bool inFront = PageControl->currentWidget()->isAncestorOf(button);
            // The first match is taken for now, and a match on the front page replaces it only if
            // it is not on that page itself. So Browse wins over About in whichever order they are
            // found.
            if (chosen == nullptr ||
                (inFront && !PageControl->currentWidget()->isAncestorOf(chosen))) {
                chosen = button;
            }
        }
        if (chosen != nullptr) {
            chosen->setFocus(Qt::ShortcutFocusReason);
            // Clicks the button as a key press would, with its visible push, and so runs whatever
            // is connected to clicked.
            chosen->animateClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace skivora
