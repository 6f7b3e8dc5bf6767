/*
 * Works the settings window by keys, clicks and menu actions, then checks what reached the options
 * object, the settings file and the autostart entry. Each test builds a FakeHome first, then the
 * options, then the form, so that files prepared in that home are in place when the later objects
 * read them. The window is shown through ShowAction and waited for before input is sent, because
 * focus, shortcuts and sizes depend on it. Modal dialogs are ended from a timer, since they would
 * otherwise hold up the test.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/qt/About.h"
#include "ui/qt/Folder.h"
#include "ui/qt/Main.h"

using namespace skivora;
using skivora::test::FakeHome;

namespace {

// The home path is joined without a separator, so it has to end in a slash.
QString Autostart(const FakeHome& home) {
    return QString::fromStdString(home.Home()) +
           QStringLiteral(".config/autostart/skivora.desktop");
}

// A file that cannot be opened reads as empty text, so the caller's check of the content fails
// instead of the read.
QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Creates the parent folders as well, since a fresh home need not have them. A failed QVERIFY
// marks the test as failed but returns only from this function; the caller goes on.
void WriteText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Ends the next modal window as soon as it appears and tells which kind it was.
class ModalCatcher : public QObject {
public:
    // The timer keeps firing inside a dialog's own event loop, which is how a window that blocks
    // the test can still be closed. Build the catcher before sending the key that opens the
    // dialog.
    ModalCatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            // Recorded before the window is ended. The class name includes its namespace, as in
            // "skivora::TAboutForm", and the expected values are spelled the same way.
            seen << QString::fromLatin1(modal->metaObject()->className());
            // A dialog is rejected so that it ends as if cancelled; other modal widgets have no
            // result and are just closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        });
        timer_.start(10);
    }

    // One entry for each window ended, in order of appearance, so that a test can count the
    // openings as well as name them.
    QStringList seen;

private:
    QTimer timer_;
};

}  // namespace

// What users of the settings window ran into: keys that went to the wrong control, a
// delay field that forgot what it was told, a cramped window, and starting at login.
class MainInUseTest : public QObject {
    Q_OBJECT

private slots:
    void EnterRunsSaveOnlyWhereNoControlUsesIt_data();
    void EnterRunsSaveOnlyWhereNoControlUsesIt();
    void EmptiedDelayFieldSavesOne_data();
    void EmptiedDelayFieldSavesOne();
    void AltBRunsTheButtonOfThePageInFront_data();
    void AltBRunsTheButtonOfThePageInFront();
    void StartAtLogin_data();
    void StartAtLogin();
    void WindowFitsItsContent_data();
    void WindowFitsItsContent();
    void LogBoxTakesTheRoomTheWindowGains();
};

void MainInUseTest::EnterRunsSaveOnlyWhereNoControlUsesIt_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("saves");
    QTest::newRow("search field") << "search" << true;
    QTest::newRow("read-only log box") << "log" << false;
}

// An unsaved change shows whether a save took place. RenameFile starts as true and the click
// unticks its box: in the search field two key presses give two saves and the option turns false,
// in the log box there are none and it stays true.
void MainInUseTest::EnterRunsSaveOnlyWhereNoControlUsesIt() {
    QFETCH(QString, control);
    QFETCH(bool, saves);

    FakeHome home;
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl->setCurrentIndex(2);
    form.SetLogText(QStringLiteral("one\r\ntwo\r\nthree"));
    // Counts the action itself, whichever shortcut or button led to it.
    QSignalSpy saved(form.SaveAction, &QAction::triggered);
    form.RenameFileCheckBox->click();

    // The two controls are of unrelated pointer types, so one is cast to give the conditional a
    // common type.
    QWidget* target = control == u"log" ? static_cast<QWidget*>(form.LogMemo) : form.SearchEdit;
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // The keypad's Enter has its own key code, separate from Return, so both are tried.
    QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(saved.count(), saves ? 2 : 0);
    QCOMPARE(options.RenameFile, !saves);
}

void MainInUseTest::EmptiedDelayFieldSavesOne_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("ending");
    QTest::newRow("emptied, Save clicked") << ""
                                           << "click";
    QTest::newRow("emptied, Enter") << ""
                                    << "enter";
    QTest::newRow("emptied, focus moved, Save by Alt+S") << ""
                                                         << "tab";
    QTest::newRow("zero, Save clicked") << "0"
                                        << "click";
}

// The option holds a thousand times the number in the field: 7000 shows as 7. An empty field or a
// 0 must be raised to 1 and stored as 1000, not fall back to the old 7000.
void MainInUseTest::EmptiedDelayFieldSavesOne() {
    QFETCH(QString, typed);
    QFETCH(QString, ending);

    FakeHome home;
    {
        // A separate object writes the starting values and is gone before the one under test reads
        // them from the file.
        TOptions first;
        first.MoveFolder = true;
        first.MoveFolderDelay = 7000;
        QVERIFY(first.Save());
    }
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl->setCurrentIndex(1);
    QCOMPARE(form.DelayEdit->text(), QStringLiteral("7"));

    // As a user does it: the field takes the focus, its text is selected and replaced.
    form.DelayEdit->setFocus();
    QTRY_VERIFY(form.DelayEdit->hasFocus());
    QTest::keyClick(form.DelayEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form.DelayEdit, Qt::Key_Backspace);
    if (!typed.isEmpty()) {
        QTest::keyClicks(form.DelayEdit, typed);
    }
    // The field must accept being empty or 0 while it is edited; the correction to 1 may come only
    // later, with the save or the loss of focus.
    QCOMPARE(form.DelayEdit->text(), typed);
    if (ending == u"click") {
        QTest::mouseClick(form.SaveButton, Qt::LeftButton);
        QTRY_COMPARE(options.MoveFolderDelay, 1000);
    } else if (ending == u"enter") {
        QTest::keyClick(form.DelayEdit, Qt::Key_Return);
    } else {
        // Here the focus leaves the field before the save, so a field that restores its old number
        // on losing focus would store 7000 and fail.
        form.MoveFolderCheckBox->setFocus();
        QTRY_VERIFY(!form.DelayEdit->hasFocus());
        QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
    }
    // Retried for a while, because the save may run only when the event loop gets its turn.
    QTRY_COMPARE(options.MoveFolderDelay, 1000);
    QCOMPARE(form.DelayEdit->text(), QStringLiteral("1"));
    // Spoils the value in memory first, so that the 1000 below must come from the settings file.
    options.MoveFolderDelay = 0;
    options.Load();
    QCOMPARE(options.MoveFolderDelay, 1000);
}

// The same key has a different meaning on page 1, so each row names the dialog class that must
// come up.
void MainInUseTest::AltBRunsTheButtonOfThePageInFront_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("opens");
    QTest::newRow("Files: About") << 0 << "skivora::TAboutForm";
    QTest::newRow("Folders: Browse") << 1 << "skivora::TFolderForm";
    QTest::newRow("Miscellaneous: About") << 2 << "skivora::TAboutForm";
}

void MainInUseTest::AltBRunsTheButtonOfThePageInFront() {
    QFETCH(int, page);
    QFETCH(QString, opens);

    FakeHome home;
    TOptions options;
    TMainForm form(options);
    // The rows for pages 0 and 2 expect this dialog, so the form is given one before the key is
    // sent.
    form.AboutForm = new TAboutForm(&form);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl->setCurrentIndex(page);
    form.activateWindow();
    // Shortcuts work only in the active window, so the key must wait for the activation.
    QTRY_VERIFY(QApplication::activeWindow() == &form);

    ModalCatcher catcher;
    QTest::keyClick(&form, Qt::Key_B, Qt::AltModifier);
    QTRY_COMPARE(catcher.seen, QStringList{opens});
    // A second press does the same, rather than moving the focus on.
    form.activateWindow();
    QTRY_VERIFY(QApplication::activeWindow() == &form);
    QTest::keyClick(&form, Qt::Key_B, Qt::AltModifier);
    // The list must have grown by exactly one. When two controls on show claim the same key, Qt
    // only moves the focus between them, and the second entry would be missing.
    QTRY_COMPARE(catcher.seen, QStringList({opens, opens}));
}

// An empty text means that no entry file is written at all. In the last row the file exists but
// says Hidden=true, which has to count as not starting at login.
void MainInUseTest::StartAtLogin_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("shownTicked");
    QTest::newRow("no entry") << "" << false;
    QTest::newRow("entry there") << "[Desktop Entry]\nType=Application\nExec=skivora\n" << true;
    QTest::newRow("switched off by the desktop")
        << "[Desktop Entry]\nType=Application\nExec=skivora\nHidden=true\n"
        << false;
}

void MainInUseTest::StartAtLogin() {
    QFETCH(QString, before);
    QFETCH(bool, shownTicked);

    FakeHome home;
    const QString entry = Autostart(home);
    if (!before.isEmpty()) {
        WriteText(entry, before);
    }
    TOptions options;
    // Read before the form is built, so that a write made while the window is being set up would
    // also be noticed.
    const std::string settingsBefore = test::ReadFileBytes(test::U8(options.SettingsPath()));
    TMainForm form(options);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl->setCurrentIndex(2);
    QVERIFY(form.StartAtLoginCheckBox->isVisible());
    QCOMPARE(form.StartAtLoginCheckBox->text(), QStringLiteral("Start at &login"));
    // It sits in the same row as "Show icon".
    QCOMPARE(form.StartAtLoginCheckBox->parentWidget(), form.IconCheckBox->parentWidget());
    QCOMPARE(form.StartAtLoginCheckBox->isChecked(), shownTicked);

    // Ticking writes the entry at once, naming this program.
    if (shownTicked) {
        form.StartAtLoginCheckBox->click();
        QVERIFY(!QFile::exists(entry));
    }
    form.StartAtLoginCheckBox->click();
    QVERIFY(form.StartAtLoginCheckBox->isChecked());
    const QString text = ReadText(entry);
    QVERIFY2(text.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(text));
    // The line breaks on both sides make this match a whole line, and the quotes keep a program
    // path with spaces in one piece.
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() +
                           QStringLiteral("\"\n")),
             qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Hidden=true")));

    // Unticking removes it; the settings file never changes for it.
    form.StartAtLoginCheckBox->click();
    QVERIFY(!form.StartAtLoginCheckBox->isChecked());
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(test::ReadFileBytes(test::U8(options.SettingsPath())), settingsBefore);

    // The box shows the entry as it is when the window opens again.
    form.ShowAction->trigger();
    // The test writes the entry itself, between the two triggers, so the box has to look at the
    // file again to end up ticked.
    WriteText(entry, QStringLiteral("[Desktop Entry]\nType=Application\nExec=x\n"));
    form.ShowAction->trigger();
    QVERIFY(form.StartAtLoginCheckBox->isChecked());
}

void MainInUseTest::WindowFitsItsContent_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("exclusion entries") << "exclusions";
    QTest::newRow("target paths") << "targets";
    QTest::newRow("log lines") << "log";
    QTest::newRow("button row") << "buttons";
}

// A long target folder is saved before the form is built, so that the window has to allow for it
// when it sizes itself. Each row then checks one part of the window at the size it opens with,
// without any resizing.
void MainInUseTest::WindowFitsItsContent() {
    QFETCH(QString, what);

    FakeHome home;
    const QString deep = QString::fromStdString(home.Documents()) +
                         QStringLiteral("Projects/Customers/Invoices 2024/");
    QVERIFY(QDir().mkpath(deep));
    {
        TOptions first;
        first.AlternateFolders.push_back(deep.toStdU16String());
        QVERIFY(first.Save());
    }
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.width() >= 363 && form.height() >= 311);

    // Every entry shows whole, without scrolling sideways.
    const auto fits = [](QListWidget* list) {
        for (int i = 0; i < list->count(); ++i) {
            const int needed = list->visualItemRect(list->item(i)).width();
            if (needed > list->viewport()->width()) {
                return false;
            }
        }
        return list->horizontalScrollBar()->maximum() == 0;
    };
    if (what == u"exclusions") {
        form.PageControl->setCurrentIndex(0);
        // The list is measured only after its page has come to the front, since a hidden page may
        // not have been laid out yet.
        QTRY_VERIFY(form.ExcludedFileListBox->isVisible());
        QVERIFY(fits(form.ExcludedFileListBox));
        QVERIFY(fits(form.ExtensionList));
    } else if (what == u"targets") {
        form.PageControl->setCurrentIndex(1);
        QTRY_VERIFY(form.FolderTree->isVisible());
        QVERIFY(fits(form.FolderTree));
    } else if (what == u"log") {
        form.PageControl->setCurrentIndex(2);
        QTRY_VERIFY(form.LogMemo->isVisible());
        // Whole lines only, as the division drops the rest: a viewport 169 high with a spacing of
        // 17 gives 9 and fails, 170 gives 10 and passes.
        const int lines =
            form.LogMemo->viewport()->height() / form.LogMemo->fontMetrics().lineSpacing();
        QVERIFY2(lines >= 10, qPrintable(QString::number(lines)));
    } else {
        for (QPushButton* button :
             {form.SaveButton, form.HideButton, form.AboutButton, form.ExitButton}) {
            // The size hint is what a button needs for its text and frame; anything smaller could
            // cut the label.
            QVERIFY(button->height() >= button->sizeHint().height());
            QVERIFY(button->width() >= button->sizeHint().width());
        }
    }
}

// Grows the window in one direction at a time and expects the log box to gain the full amount: 200
// more in height, then 150 more in width. If another control took a share of the room, the sum
// would fall short.
void MainInUseTest::LogBoxTakesTheRoomTheWindowGains() {
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    form.ShowAction->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl->setCurrentIndex(2);
    QTRY_VERIFY(form.LogMemo->isVisible());
    const QSize before = form.LogMemo->size();
    form.resize(form.size() + QSize(0, 200));
    // The layout may pass on the new size only in a later event, hence the retry.
    QTRY_COMPARE(form.LogMemo->height(), before.height() + 200);
    form.resize(form.size() + QSize(150, 0));
    QTRY_COMPARE(form.LogMemo->width(), before.width() + 150);
}

// These tests need widgets, so the generated main creates a QApplication before it runs them.
QTEST_MAIN(MainInUseTest)
#include "MainInUseTest.moc"
