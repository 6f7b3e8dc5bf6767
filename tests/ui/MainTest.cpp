/*
 * Drives the settings window, its tray menu, its log page and its hot keys through the real
 * controls, then compares what they show with the options object, the settings file and the
 * folders on disk. Each test function sets up a FakeHome first, then the TOptions, then the
 * TMainForm that works on those options; settings written by PrepareSettings must be saved between
 * the first two, because the options read them when they are made. Edits in the window stay there
 * until Save, while the Select submenu and the icon hot key store at once. Tests that check
 * storage change or clear a field in memory and call Load, so that the value can only come from
 * the file. File moves happen in the background, so those checks wait with a time limit.
 */
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextCursor>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <memory>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/qt/Main.h"
#include "ui/qt/TrayPresence.h"
#include "ui/rules/Reach.h"

using namespace skivora;
using skivora::test::FakeHome;

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// Reads the bytes as UTF-8, so folder names outside ASCII survive the trip into the widgets.
QString Path(const std::string& path) {
    return QString::fromStdString(path);
}

// Writes the settings a run starts from, as an earlier run would have left them.
void PrepareSettings(const std::function<void(TOptions&)>& edit) {
    // This object lives only until the function returns, so the values reach the test through the
    // file alone. Call it after FakeHome and before the test's own TOptions. QVERIFY leaves just
    // this function when Save fails: the test is marked failed, but its next lines still run.
    TOptions options;
    edit(options);
    QVERIFY(options.Save());
}

// Gives the raw file content, so that two calls compared with each other show whether anything was
// rewritten with a different result.
std::string SettingsBytes(TOptions& options) {
    return test::ReadFileBytes(test::U8(options.SettingsPath()));
}

// The name is joined on directly, so Home() has to end in a separator. The returned path has none
// at its end; callers add u'/' where they need the form in which the settings keep folders.
QString MakeFolder(const FakeHome& home, const QString& name) {
    const QString path = Path(home.Home()) + name;
    QDir().mkpath(path);
    return path;
}

}  // namespace

// Takes the folders and files that the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // The desktop services find the handler by its name, "Open", which is why that method has to
    // be Q_INVOKABLE. The registration holds for the whole process, so the destructor gives the
    // scheme back; otherwise it would reach past the test that made the catcher.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    Q_INVOKABLE void Open(const QUrl& url) { opened << url.toLocalFile(); }

    // Local paths in the order they were opened. Tests compare the whole list, so a missing, extra
    // or repeated opening fails as well.
    QStringList opened;
};

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without the ending, which then runs once for each row.
class MainTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void StateTable_data();
    void StateTable();
    void ItemsStayOnTheDesktopWhileTheWindowIsShown();
    void DelayIsShownInWholeSeconds_data();
    void DelayIsShownInWholeSeconds();
    void SaveStoresEveryControl();
    void ExclusionLists_data();
    void ExclusionLists();
    void TargetFolderList();
    void SelectSubmenu();
    void LogSearch_data();
    void LogSearch();
    void LogViewAndClear();
    void HotKeysAndExit();
    void WithoutATrayTheWindowShowsAtStart();
};

// One row is a list of steps, divided by spaces and played on a new window, with the state
// expected after the last step. "paused" is the state in force, while "pauseChecked" is only the
// user's own choice: with the window shown, the first is true even when the second is false.
void MainTest::StateTable_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("pauseEnabled");
    QTest::addColumn<bool>("pauseChecked");
    QTest::addColumn<QString>("hint");

    const QString running = QStringLiteral("Skivora - Running");
    const QString pausedHint = QStringLiteral("Skivora - Paused");
    QTest::newRow("at start") << "" << false << false << true << false << running;
    QTest::newRow("shown") << "show" << true << true << false << false << pausedHint;
    // Show is a toggle, so the second trigger hides the window and the program runs again.
    QTest::newRow("shown and hidden") << "show show" << false << false << true << false << running;
    QTest::newRow("user pause") << "pause" << false << true << true << true << pausedHint;
    QTest::newRow("user pause twice")
        << "pause pause" << false << false << true << false << running;
    QTest::newRow("paused, shown") << "pause show" << true << true << false << true << pausedHint;
    QTest::newRow("paused, shown, hidden")
        << "pause show hide" << false << true << true << true << pausedHint;
    // Pause sets the check mark, showing the window greys the item but keeps the mark, hiding it
    // makes the item usable again, and the last Pause clears the mark. Only then is neither reason
    // to pause left.
    QTest::newRow("paused, shown, hidden, unpaused")
        << "pause show hide pause" << false << false << true << false << running;
    // Triggering a disabled action does nothing, so the second step must not set the check mark.
    QTest::newRow("pause is greyed while shown")
        << "show pause" << true << true << false << false << pausedHint;
    QTest::newRow("close box hides") << "show close" << false << false << true << false << running;
    // Closing ends only the pause that came from the window being shown; the one the user asked
    // for stays in force.
    QTest::newRow("close box keeps the user's pause")
        << "pause show close" << false << true << true << true << pausedHint;
    QTest::newRow("tray double click")
        << "dblclick" << true << true << false << false << pausedHint;
    QTest::newRow("tray double click twice")
        << "dblclick dblclick" << false << false << true << false << running;
    QTest::newRow("hot key H") << "hotkeyH" << true << true << false << false << pausedHint;
    // With one modifier missing the key must be ignored, so the row expects the same state as "at
    // start".
    QTest::newRow("hot key H without Shift")
        << "hotkeyH-noshift" << false << false << true << false << running;
}

// Plays the steps through the same actions, signals and handlers that a user would reach, then
// checks that window, menu, options and tray icon agree with each other.
void MainTest::StateTable() {
    QFETCH(QString, steps);
    QFETCH(bool, shown);
    QFETCH(bool, paused);
    QFETCH(bool, pauseEnabled);
    QFETCH(bool, pauseChecked);
    QFETCH(QString, hint);

    FakeHome home;
    TOptions options;
    TMainForm form(options);
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        // Both words trigger the same toggle; they differ only to make the rows readable. A row
        // has to use them in turn, since "hide" on a hidden window would show it.
        if (step == u"show" || step == u"hide") {
            // Positions in the menu count the separators too: three entries and a separator, four
            // entries and a separator make "&Show" number 9. The caption list compared at the end
            // keeps these positions honest.
            form.PopupMenu->actions().at(9)->trigger();  // "&Show" in the tray menu
        } else if (step == u"pause") {
            // Number 11 is "&Pause", after one more separator at 10.
            form.PopupMenu->actions().at(11)->trigger();
        } else if (step == u"close") {
            form.close();
        } else if (step == u"dblclick") {
            // The signal is raised by hand, so the row needs no real tray to double-click in.
            emit form.TrayControlIcon->activated(QSystemTrayIcon::DoubleClick);
        } else if (step == u"hotkeyH") {
            // Calls the handler directly, so no key has to be registered with the desktop for the
            // test.
            form.ApplicationHotKeyEventsMessage(Qt::Key_H, all);
        } else if (step == u"hotkeyH-noshift") {
            form.ApplicationHotKeyEventsMessage(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
        }
    }

    QCOMPARE(form.isVisible(), shown);
    QCOMPARE(form.ShowAction->isChecked(), shown);
    // This is the pause in force, whichever reason caused it; the check mark two lines below tells
    // the user's choice apart.
    QCOMPARE(options.Paused.Paused(), paused);
    QCOMPARE(form.PauseAction->isEnabled(), pauseEnabled);
    QCOMPARE(form.PauseAction->isChecked(), pauseChecked);
    QCOMPARE(form.TrayControlIcon->toolTip(), hint);
    QCOMPARE(form.TrayControlIcon->isVisible(), true);
    // The state lives in check marks, enabled states and the hint, never in captions.
    QCOMPARE(form.HideButton->text(), QStringLiteral("&Hide"));
    // A separator has an empty caption, which is what the empty strings in the expected list stand
    // for.
    QStringList captions;
    for (const QAction* item : form.PopupMenu->actions()) {
        captions << item->text();
    }
    QCOMPARE(captions, QStringList({"&Explore", "&Open", "Se&lect", "", "View log",
                                    "&Undo last move", "&Recently moved", "&Tidy the Desktop now",
                                    "", "&Show", "", "&Pause", "", "&Exit"}));
}

// A file that arrives while the window is shown must stay, also after the window is hidden again.
// A second file, written once the window is hidden, proves that the engine was at work when the
// first was left alone.
void MainTest::ItemsStayOnTheDesktopWhileTheWindowIsShown() {
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    // A file written before the watch is in place might not be reported as a new one, so the test
    // starts only when the monitor says it is watching.
    QVERIFY(form.FileMonitor->WaitWatching(std::chrono::seconds(20)));
    const std::string target = test::U8(options.DestinationFolder);

    form.ShowAction->trigger();
    // The count is taken after the window is shown and before the file is written. Its growth
    // tells that the monitor has handled a batch during the pause; without that wait, the file
    // could be lying there merely because nobody had looked yet.
    const auto batches = form.FileMonitor->BatchCount();
    test::WriteFileBytes(home.Desktop() + "while-shown.txt", "x");
    QTRY_VERIFY_WITH_TIMEOUT(form.FileMonitor->BatchCount() > batches, 20000);
    // Hides the window again, which ends the pause.
    form.ShowAction->trigger();

    test::WriteFileBytes(home.Desktop() + "while-hidden.txt", "y");
    QTRY_VERIFY_WITH_TIMEOUT(test::Exists(target + "while-hidden.txt"), 20000);
    // The second file may arrive while other work is still going on. Waiting for idle makes "not
    // moved" below a final result and not a matter of timing.
    QVERIFY(form.FileMonitor->WaitIdle(std::chrono::seconds(20)));
    QVERIFY(test::Exists(home.Desktop() + "while-shown.txt"));
    QVERIFY(!test::Exists(target + "while-shown.txt"));
}

// Stored values are milliseconds, the field shows whole seconds and at least 1. For example, 2500
// shows as 2 and is saved back as 2000, while 500 would give 0 and shows as 1. An empty "typed"
// leaves the field alone; "<empty>" clears it.
void MainTest::DelayIsShownInWholeSeconds_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("shownAfterSave");

    // Nothing is typed here, yet Save still changes the setting: the field holds 1, so 1000
    // replaces 500.
    QTest::newRow("half a second") << 500 << 1 << "" << 1000 << "1";
    QTest::newRow("two and a half seconds") << 2500 << 2 << "" << 2000 << "2";
    // The 3 shown before is not brought back: text that gives no number is saved as the minimum,
    // 1000, and the field is rewritten to "1".
    QTest::newRow("a text that is not a number") << 3000 << 3 << "x" << 1000 << "1";
    QTest::newRow("an empty field") << 3000 << 3 << "<empty>" << 1000 << "1";
}

void MainTest::DelayIsShownInWholeSeconds() {
    QFETCH(int, stored);
    QFETCH(int, shown);
    QFETCH(QString, typed);
    QFETCH(int, saved);
    QFETCH(QString, shownAfterSave);

    FakeHome home;
    PrepareSettings([&](TOptions& options) { options.MoveFolderDelay = stored; });
    TOptions options;
    TMainForm form(options);
    QCOMPARE(form.DelayEdit->value(), shown);
    if (!typed.isEmpty()) {
        // The spin box keeps its text in a line edit of its own. Setting that text directly passes
        // by the validator, which would stop an "x" typed on the keyboard.
        auto* edit = form.DelayEdit->findChild<QLineEdit*>();
        QVERIFY(edit != nullptr);
        edit->setText(typed == u"<empty>" ? QString() : typed);
    }
    form.SaveActionExecute();
    QCOMPARE(options.MoveFolderDelay, saved);
    QCOMPARE(form.DelayEdit->text(), shownAfterSave);
    // Clears the value in memory, so that the last check can only pass with what Save wrote to the
    // file.
    options.MoveFolderDelay = 0;
    options.Load();
    QCOMPARE(options.MoveFolderDelay, saved);
}

// Follows the check boxes through three stages: boxes that enable others react at once, the
// options stay as they were until Save, and after Save the options, the engine's snapshot and the
// file hold the new values.
void MainTest::SaveStoresEveryControl() {
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    QVERIFY(!form.MoveFolderCheckBox->isChecked());
    QVERIFY(!form.DelayEdit->isEnabled());
    QVERIFY(!form.SaveNoteFilesCheckBox->isEnabled());

    form.MoveFolderCheckBox->click();
    QVERIFY(form.DelayEdit->isEnabled() && form.DelayLabel->isEnabled() &&
            form.RenameFolderCheckBox->isEnabled());
    // The click comes while the box is enabled; the next one, on the folder box, disables it
    // again. Its new state must still be saved.
    form.RenameFolderCheckBox->click();
    form.MoveFolderCheckBox->click();
    // Disabled at once, but nothing is stored before Save.
    QVERIFY(!form.DelayEdit->isEnabled() && !form.DelayLabel->isEnabled() &&
            !form.RenameFolderCheckBox->isEnabled());
    QCOMPARE(options.MoveFolder, false);
    // Two more clicks bring the box back to off, so MoveFolder is expected to be false after Save
    // as well.
    form.MoveFolderCheckBox->click();
    form.MoveFolderCheckBox->click();

    form.NoteCheckBox->click();
    QVERIFY(form.SaveNoteFilesCheckBox->isEnabled());
    form.SaveNoteFilesCheckBox->click();
    form.RenameFileCheckBox->click();
    form.MoveRenameCheckBox->click();
    form.IconCheckBox->click();
    // Text in this field counts only once it is added to the folder list, so Save must leave the
    // target folder as it is.
    form.DestinationEdit->setText(QStringLiteral("/not/saved/"));
    const auto oldDestination = options.DestinationFolder;
    QCOMPARE(options.QuickNote, false);

    // Enter in a field that does not use it runs Save, the window's default button.
    QTest::keyClick(form.SearchEdit, Qt::Key_Return);

    QCOMPARE(options.RenameFolder, false);  // saved although its box is disabled
    QCOMPARE(options.MoveFolder, false);
    QCOMPARE(options.QuickNote, true);
    QCOMPARE(options.SaveNoteFiles, true);
    QCOMPARE(options.RenameFile, false);
    QCOMPARE(options.MoveRenamed, true);
    QCOMPARE(options.ShowIcon, false);
    QCOMPARE(options.DestinationFolder, oldDestination);
    // Save applies the icon setting to the tray at once, without a restart.
    QVERIFY(!form.TrayControlIcon->isVisible());
    QCOMPARE(options.Snapshot()->QuickNote, true);  // the engine sees it too

    // RenameFolder and MoveRenamed are turned to the opposite of what was saved, so Load has to
    // put them back from the file.
    options.RenameFolder = options.QuickNote = true;
    options.ShowIcon = options.MoveRenamed = false;
    options.Load();
    QCOMPARE(options.RenameFolder, false);
    QCOMPARE(options.QuickNote, true);
    QCOMPARE(options.ShowIcon, false);
    QCOMPARE(options.MoveRenamed, true);
}

// Both lists follow the same rules, so one test body serves them and the row picks the controls
// and the settings field.
void MainTest::ExclusionLists_data() {
    QTest::addColumn<bool>("extensions");
    QTest::newRow("extensions") << true;
    QTest::newRow("file names") << false;
}

void MainTest::ExclusionLists() {
    QFETCH(bool, extensions);

    FakeHome home;
    // The entries cover mixed case, a "&" that must show as it is, and a space inside a name.
    const WideStringList start = {u"*.pdf", u"*.Doc", u"a&b", u"x y"};
    PrepareSettings([&](TOptions& options) {
        // Both fields get the same start, so the expected lists hold for either row.
        options.ExcludedExt = start;
        options.ExcludedFiles = start;
    });
    TOptions options;
    TMainForm form(options);
    QLineEdit* edit = extensions ? form.AddExtensionEdit : form.AddExcludedFileEdit;
    QListWidget* list = extensions ? form.ExtensionList : form.ExcludedFileListBox;
    QPushButton* add = extensions ? form.AddButton : form.AddExcludedFileButton;
    QPushButton* remove = extensions ? form.RemoveButton : form.RemoveFileButton;
    // A reference, so the checks below see the live setting and not a copy taken before Save.
    WideStringList& field = extensions ? options.ExcludedExt : options.ExcludedFiles;
    const auto items = [list] {
        QStringList result;
        for (int i = 0; i < list->count(); ++i) {
            result << list->item(i)->text();
        }
        return result;
    };
    QCOMPARE(items(), QStringList({"*.pdf", "*.Doc", "a&b", "x y"}));

    // An exact repeat is not added: the count stays at 4.
    edit->setText(QStringLiteral("*.Doc"));
    add->click();
    QCOMPARE(list->count(), 4);
    // The comparison heeds case and blanks. "*.doc" differs from "*.Doc", and " *.pdf" differs
    // from "*.pdf" by its leading space, so both are added and the list grows to 6.
    edit->setText(QStringLiteral("*.doc"));
    add->click();
    edit->setText(QStringLiteral(" *.pdf"));
    add->click();
    // Adding leaves the typed text in the field, with its leading space.
    QCOMPARE(edit->text(), QStringLiteral(" *.pdf"));
    QCOMPARE(items(), QStringList({"*.pdf", "*.Doc", "a&b", "x y", "*.doc", " *.pdf"}));

    remove->click();  // nothing selected
    QCOMPARE(list->count(), 6);
    // Rows 0, 2 and 5 are "*.pdf", "a&b" and " *.pdf". They are not neighbours, so a removal that
    // lets the numbers shift under it would take the wrong rows; rows 1, 3 and 4 must remain in
    // their order.
    for (const int row : {0, 2, 5}) {
        list->item(row)->setSelected(true);
    }
    remove->click();
    QCOMPARE(items(), QStringList({"*.Doc", "x y", "*.doc"}));
    QCOMPARE(field, start);  // the settings change only on Save

    form.SaveActionExecute();
    QCOMPARE(field, WideStringList({u"*.Doc", u"x y", u"*.doc"}));
    // Emptied so that the list compared next must have been read from the file.
    field.clear();
    options.Load();
    QCOMPARE(field, WideStringList({u"*.Doc", u"x y", u"*.doc"}));
}

// Works through the list of target folders: adding, checking, editing in place, opening, removing
// and saving. The list starts with the current target, followed by the alternates in their stored
// order, and one node stays checked as the target.
void MainTest::TargetFolderList() {
    FakeHome home;
    const QString a = MakeFolder(home, QStringLiteral("A")) + u'/';
    const QString b = MakeFolder(home, QStringLiteral("B")) + u'/';
    // Kept without a trailing separator, unlike the two above, because adding it in the window
    // must append one.
    const QString upper = MakeFolder(home, QStringLiteral("Mixed Case"));
    const QString edited = MakeFolder(home, QStringLiteral("Edited"));
    QString destination;
    PrepareSettings([&](TOptions& options) {
        options.AlternateFolders = {U(a), U(b)};
        destination = Q(options.DestinationFolder);
    });
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    form.PageControl->setCurrentIndex(1);
    QCOMPARE(form.FolderPaths(), QStringList({destination, a, b}));
    QCOMPARE(form.CheckedFolder(), 0);

    // Already listed, typed without the delimiter; missing; new with its case kept.
    for (const QString& typed : {a.chopped(1), Path(home.Home()) + "missing", upper}) {
        form.DestinationEdit->setText(typed);
        form.AddFolderButton->click();
    }
    // Three attempts give just one new row: the first is the folder of row 1 once its separator is
    // added, the second does not exist, and the third becomes row 3.
    QCOMPARE(form.FolderPaths(), QStringList({destination, a, b, upper + u'/'}));
    QCOMPARE(form.CheckedFolder(), 0);

    // A click on a radio button moves the target; a click on the checked one keeps it.
    form.FolderTree->item(2)->setCheckState(Qt::Checked);
    QCOMPARE(form.CheckedFolder(), 2);
    // Clearing the mark would leave no target at all, so the window sets it again.
    form.FolderTree->item(2)->setCheckState(Qt::Unchecked);
    QCOMPARE(form.CheckedFolder(), 2);

    // In-place edits: an existing folder is taken, anything else is dropped.
    form.FolderTree->editItem(form.FolderTree->item(1));
    // The editor exists only while a node is being edited, as a child of the list, so it is looked
    // up after editItem.
    auto* editor = form.FolderTree->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    editor->setText(edited);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view takes over the text of its editor only after the key event has been handled, hence
    // the wait instead of a plain comparison.
    QTRY_COMPARE(form.FolderTree->item(1)->text(), edited + u'/');
    // Calls the handler itself with a folder that does not exist; the node must keep its former
    // text.
    form.FolderTreeNewText(form.FolderTree->item(1), Path(home.Home()) + "nowhere");
    QCOMPARE(form.FolderTree->item(1)->text(), edited + u'/');
    QCOMPARE(form.CheckedFolder(), 2);

    UrlCatcher catcher;
    // Row 2 is checked but not saved, so this click still opens the target from the options.
    form.OpenButton->click();
    form.FolderTree->item(3)->setSelected(true);
    // Row 3 was selected first, yet the button opens a single folder, that of the upper row.
    form.FolderTree->item(1)->setSelected(true);
    form.OpenButton->click();
    QCOMPARE(catcher.opened, QStringList({destination, edited + u'/'}));

    // Removing every node does nothing; removing the checked one checks the first.
    form.FolderTree->selectAll();
    form.RemoveFolderButton->click();
    QCOMPARE(form.FolderTree->count(), 4);
    form.FolderTree->clearSelection();
    // Row 2 is the checked one. With rows 0 and 2 gone, the edited folder moves up to row 0 and
    // takes over the mark.
    form.FolderTree->item(0)->setSelected(true);
    form.FolderTree->item(2)->setSelected(true);
    form.RemoveFolderButton->click();
    QCOMPARE(form.FolderPaths(), QStringList({edited + u'/', upper + u'/'}));
    QCOMPARE(form.CheckedFolder(), 0);
    // This folder was removed a moment ago. It can be added again and goes to the end of the list.
    form.DestinationEdit->setText(b);
    form.AddFolderButton->click();

    // Still only text in the field, so none of the lists compared after Save may contain it.
    form.DestinationEdit->setText(QStringLiteral("/typed/but/not/added/"));
    form.SaveActionExecute();
    // Save turns the checked node into the target and the others, in list order, into the
    // alternates. The submenu is then built from the same values, target first.
    QCOMPARE(Q(options.DestinationFolder), edited + u'/');
    QCOMPARE(options.AlternateFolders, WideStringList({U(upper + u'/'), U(b)}));
    QCOMPARE(form.SelectPaths(), QStringList({edited + u'/', upper + u'/', b}));
    QCOMPARE(form.CheckedSelect(), 0);
}

// Picking a folder in the submenu swaps it with the current target and stores that at once. The
// order on screen stays until Save builds the submenu again.
void MainTest::SelectSubmenu() {
    FakeHome home;
    const QString a = MakeFolder(home, QStringLiteral("A")) + u'/';
    const QString ampersand = MakeFolder(home, QStringLiteral("R&D")) + u'/';
    QString destination;
    PrepareSettings([&](TOptions& options) {
        options.AlternateFolders = {U(a), U(ampersand)};
        destination = Q(options.DestinationFolder);
    });
    TOptions options;
    TMainForm form(options);
    QVERIFY(form.FileMonitor->WaitWatching(std::chrono::seconds(20)));
    QCOMPARE(form.SelectPaths(), QStringList({destination, a, ampersand}));
    QCOMPARE(form.CheckedSelect(), 0);
    const QList<QAction*> items = form.MenuSelect->actions();
    // The path shows as it is: its "&" is no access key.
    QCOMPARE(items[2]->text(),
             QString(ampersand).replace(QStringLiteral("&"), QStringLiteral("&&")));

    // The file is deleted so that any write would show: picking the folder that is already the
    // target must not create it again. Afterwards the old content is put back.
    const std::string before = SettingsBytes(options);
    std::remove(test::U8(options.SettingsPath()).c_str());
    items[0]->trigger();  // the checked item
    QVERIFY(!test::Exists(test::U8(options.SettingsPath())));
    QCOMPARE(form.CheckedSelect(), 0);
    test::WriteFileBytes(test::U8(options.SettingsPath()), before);

    // The old target takes the place of the chosen folder among the alternates: target D with {A,
    // R&D} becomes target R&D with {A, D}. Only the mark moves on screen, from 0 to 2.
    items[2]->trigger();
    QCOMPARE(Q(options.DestinationFolder), ampersand);
    QCOMPARE(options.AlternateFolders, WideStringList({U(a), U(destination)}));
    QCOMPARE(form.CheckedSelect(), 2);
    QCOMPARE(form.SelectPaths(), QStringList({destination, a, ampersand}));  // order stays
    // The list in the window follows the submenu, in mark and in order, without being reopened.
    QCOMPARE(form.CheckedFolder(), 2);
    QCOMPARE(form.FolderPaths(), QStringList({destination, a, ampersand}));
    // Emptied to show that the choice had reached the file without Save.
    options.DestinationFolder.clear();
    options.Load();
    QCOMPARE(Q(options.DestinationFolder), ampersand);
    QCOMPARE(options.AlternateFolders, WideStringList({U(a), U(destination)}));

    // The engine takes the new target at once.
    test::WriteFileBytes(home.Desktop() + "report.txt", "r");
    QTRY_VERIFY_WITH_TIMEOUT(test::Exists(test::U8(U(ampersand)) + "report.txt"), 20000);

    // Save walks the list, whose order is unchanged, and rebuilds the submenu.
    form.SaveActionExecute();
    // The checked folder comes first and the rest keep their list order, so {D, A, R&D} with mark
    // 2 turns into {R&D, D, A} with mark 0.
    QCOMPARE(form.SelectPaths(), QStringList({ampersand, destination, a}));
    QCOMPARE(form.CheckedSelect(), 0);
    // The actions are fetched again, because the ones taken earlier belong to the submenu from
    // before Save. Number 2 is now the folder A, and R&D takes its place among the alternates.
    form.MenuSelect->actions()[2]->trigger();
    QCOMPARE(Q(options.DestinationFolder), a);
    QCOMPARE(options.AlternateFolders, WideStringList({U(destination), U(ampersand)}));

    UrlCatcher catcher;
    form.OpenTargetFolderAction->trigger();
    form.ExploreTargetFolderAction->trigger();
    form.ViewLogAction->trigger();
    QCOMPARE(catcher.opened, QStringList({a, a, Q(options.Logger->FileName())}));
}

// Positions count a line break as two characters. A search down begins at start + length; a search
// up accepts only a match that ends at or before start. A search that finds nothing leaves the
// selection as it was, which is why such rows repeat their start values.
void MainTest::LogSearch_data() {
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("foundStart");
    QTest::addColumn<int>("foundLength");

    // Searched text: "Alpha beta\r\nALPHA gamma\r\nalpha"
    //                 0     6     12    18    25
    QTest::newRow("down: right at the caret") << false << "alpha" << 0 << 0 << 0 << 5;
    // The search begins at 0 + 5 = 5, past the first word, and finds the one at 12.
    QTest::newRow("down: the next one, other case") << false << "alpha" << 0 << 5 << 12 << 5;
    QTest::newRow("down: the last one") << false << "alpha" << 12 << 5 << 25 << 5;
    QTest::newRow("down: after the last, no wrap") << false << "alpha" << 25 << 5 << 25 << 5;
    QTest::newRow("down: capitals find small letters") << false << "BETA" << 0 << 0 << 6 << 4;
    // 12 + 6 = 18 is just where "gamma" begins, so the very first place searched has to count.
    QTest::newRow("down: begins right after the selection")
        << false << "gamma" << 12 << 6 << 18 << 5;
    QTest::newRow("down: empty text") << false << "" << 3 << 2 << 3 << 2;
    QTest::newRow("up: nothing before the start") << true << "alpha" << 0 << 0 << 0 << 0;
    QTest::newRow("up: from the end") << true << "ALPHA" << 30 << 0 << 25 << 5;
    // "gamma" covers 18 to 22, so it ends right at 23 and still counts as lying before the
    // selection.
    QTest::newRow("up: ends where the selection begins") << true << "gamma" << 23 << 2 << 18 << 5;
    QTest::newRow("up: the previous one") << true << "alpha" << 25 << 5 << 12 << 5;
    QTest::newRow("up: at the very first character") << true << "alpha" << 12 << 5 << 0 << 5;
    // Only four characters precede the start, too few for a word of five. The search must cope
    // with this without running below position 0.
    QTest::newRow("up: search text longer than what precedes")
        << true << "alpha" << 4 << 0 << 4 << 0;
    QTest::newRow("up: empty text") << true << "" << 20 << 2 << 20 << 2;
}

// Sets the text, the selection, the direction and the pattern, then presses the button as a user
// would. The expected selections stay within one line, so the text selected in the box can be
// compared directly with a piece of LogText.
void MainTest::LogSearch() {
    QFETCH(bool, up);
    QFETCH(QString, pattern);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, foundStart);
    QFETCH(int, foundLength);

    FakeHome home;
    TOptions options;
    TMainForm form(options);
    QCOMPARE(form.LogMemo->toPlainText(), QString());
    QCOMPARE(form.DownRadio->isChecked(), true);
    // The second break is a bare "\n", and LogText gives both as "\r\n". The box itself holds one
    // character for a break: "ALPHA" stands at 11 there but at 12 in LogSelection, so positions
    // have to be converted both ways.
    form.SetLogText(QStringLiteral("Alpha beta\r\nALPHA gamma\nalpha"));
    QCOMPARE(form.LogText(), QStringLiteral("Alpha beta\r\nALPHA gamma\r\nalpha"));
    QCOMPARE(form.LogSelection(), std::make_pair(0, 0));

    form.SetLogSelection(start, length);
    QCOMPARE(form.LogSelection(), std::make_pair(start, length));
    (up ? form.UpRadio : form.DownRadio)->setChecked(true);
    form.SearchEdit->setText(pattern);
    form.SearchButton->click();
    QCOMPARE(form.LogSelection(), std::make_pair(foundStart, foundLength));
    // What the box shows selected is what the search found.
    QCOMPARE(form.LogMemo->textCursor().selectedText(),
             form.LogText().mid(foundStart, foundLength));
}

// Follows the log page from empty through loading, clearing and a missing file, and checks at each
// stage what happens to the selection.
void MainTest::LogViewAndClear() {
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    QCOMPARE(form.LogFileLabel->text(), "Log file: " + Q(options.Logger->FileName()));

    form.SearchEdit->setText(QStringLiteral("log"));
    form.SearchButton->click();
    QCOMPARE(form.LogSelection(), std::make_pair(0, 0));  // nothing loaded yet

    form.ViewLogButton->click();
    QVERIFY(form.LogText().contains(u"-> Log started by: "));
    QCOMPARE(form.LogSelection(), std::make_pair(0, 0));
    form.SetLogSelection(3, 4);
    form.ViewLogButton->click();  // same text: the selection stays
    QCOMPARE(form.LogSelection(), std::make_pair(3, 4));

    // The expected length comes from LogText, so the selection also counts line breaks as two
    // characters.
    QTest::keyClick(form.LogMemo, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form.LogSelection(), std::make_pair(0, static_cast<int>(form.LogText().size())));

    // The box shows only a notice; the next view reads the file, which by then holds the single
    // line about the clearing.
    form.ClearLogButton->click();
    QCOMPARE(form.LogMemo->toPlainText(), QStringLiteral("Log cleared"));
    form.ViewLogButton->click();
    const QStringList lines = form.LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains(u"Log cleared by: "));
    const QString shown = form.LogText();

    form.SetLogSelection(2, 3);
    // With the file gone, each view adds one error line and keeps the text already shown. Two
    // clicks therefore give two lines, and the selection at 2 stays where it was.
    std::remove(test::U8(options.Logger->FileName()).c_str());
    form.ViewLogButton->click();
    form.ViewLogButton->click();
    QCOMPARE(form.LogText(), shown + "Error open log file\r\nError open log file");
    QCOMPARE(form.LogSelection(), std::make_pair(2, 3));
}

// Qt Test calls this slot once before the first test function, so the setting is in place before
// any window or tray icon is made.
void MainTest::initTestCase() {
    // No tray or notification service of the desktop that runs the tests may take
    // part: the session bus is one that nobody serves.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skivora-test-bus");
}

// Without a tray the window is the only thing a user could see, so it opens at start and says why.
// That holds only as long as the user wants an icon.
void MainTest::WithoutATrayTheWindowShowsAtStart() {
    FakeHome home;
    TOptions options;
    TrayPresence trays(true);
    QCOMPARE(trays.Kind(), TrayKind::None);
    {
        // The inner block destroys this window before the next one is made on the same options.
        TMainForm form(options, nullptr, true, &trays);
        // Qt settles on the kind of tray when the first icon is made: none is made yet.
        QVERIFY(form.TrayControlIcon == nullptr);
        form.ShowAtStart(true);
        QVERIFY(form.isVisible());
        QVERIFY(form.NoTrayLabel->isVisible());
        QCOMPARE(U(form.NoTrayLabel->text()), std::u16string(NoTrayLine));
        // The window's Show and Pause work without an icon.
        form.ShowAction->trigger();
        QVERIFY(!form.isVisible());
        // Pause is greyed while the window is shown, so this works only after the window has been
        // hidden above.
        form.PauseAction->trigger();
        QVERIFY(options.Paused);
    }
    {
        // The user who turned the icon off reaches the window by the hot keys.
        options.ShowIcon = false;
        TMainForm form(options, nullptr, true, &trays);
        form.ShowAtStart(true);
        QVERIFY(!form.isVisible());
    }
}

// Checks the keys for the icon and for exit. A key counts only with exactly Ctrl, Alt and Shift
// held, no fewer and no more.
void MainTest::HotKeysAndExit() {
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    QSignalSpy exits(&form, &TMainForm::ExitConfirmed);
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

    form.ApplicationHotKeyEventsMessage(Qt::Key_I, all);
    QVERIFY(!form.TrayControlIcon->isVisible());
    QVERIFY(!form.IconCheckBox->isChecked());
    // The opposite value is put in memory before Load, which proves that the key stored its change
    // without Save.
    options.ShowIcon = true;
    options.Load();
    QCOMPARE(options.ShowIcon, false);
    form.ApplicationHotKeyEventsMessage(Qt::Key_I, all);
    QVERIFY(form.TrayControlIcon->isVisible());
    QVERIFY(form.IconCheckBox->isChecked());
    options.Load();
    QCOMPARE(options.ShowIcon, true);

    // Three keys that must do nothing: a letter without a task, the exit key with one modifier too
    // many, and the icon key without Alt. Had any been taken, the icon would be hidden or the exit
    // counted.
    form.ApplicationHotKeyEventsMessage(Qt::Key_Q, all);
    form.ApplicationHotKeyEventsMessage(Qt::Key_X, all | Qt::MetaModifier);
    form.ApplicationHotKeyEventsMessage(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!form.isVisible());
    QVERIFY(form.TrayControlIcon->isVisible());
    QCOMPARE(exits.count(), 0);

    // Exit ends the program with unsaved edits left unsaved.
    form.ApplicationHotKeyEventsMessage(Qt::Key_H, all);
    QVERIFY(form.isVisible());
    form.RenameFileCheckBox->click();
    // Taken after the click in the box, so the comparison at the end shows that leaving did not
    // write that edit.
    const std::string before = SettingsBytes(options);
    form.ApplicationHotKeyEventsMessage(Qt::Key_X, all);
    QCOMPARE(exits.count(), 1);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Tag, 1);
    QCOMPARE(SettingsBytes(options), before);
    QCOMPARE(options.RenameFile, true);
}

// Supplies main() with the application object that widgets need. The .moc file has to be included
// after it because the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(MainTest)
#include "MainTest.moc"
