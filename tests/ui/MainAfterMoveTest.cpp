#include <QCheckBox>
#include <QDesktopServices>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/qt/Main.h"
#include "ui/qt/MoveNotifier.h"

using namespace skivora;
using skivora::test::FakeHome;

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

void PrepareSettings(const std::function<void(TOptions&)>& edit) {
    TOptions options;
    edit(options);
    QVERIFY(options.Save());
}

// A file comes onto the Desktop in one step, as a finished download does.
void Drop(const FakeHome& home, const std::string& name, const std::string& content) {
    test::WriteFileBytes(home.Temp() + name, content);
    std::filesystem::rename(home.Temp() + name, home.Desktop() + name);
}

QString LogText(TOptions& options) {
    return Q(options.Logger->ReadAll()).remove(u'\r');
}

// What the log says each batch did: for every operation report, how many of its items
// moved.
std::vector<int> MovedPerBatch(TOptions& options) {
    std::vector<int> batches;
    for (const QString& line : LogText(options).split(u'\n')) {
        if (line.contains(u"-> >> Operation report for ")) {
            batches.push_back(0);
        } else if (!batches.empty() && line.startsWith(u"File: ") && line.endsWith(u" moved")) {
            ++batches.back();
        }
    }
    std::erase(batches, 0);
    return batches;
}

// Opens the tray menu as a click on the icon would, so that its items follow the engine.
void OpenTrayMenu(TMainForm& form) {
    emit form.PopupMenu->aboutToShow();
}

}  // namespace

// Takes the folders and files that the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    Q_INVOKABLE void Open(const QUrl& url) { opened << url.toLocalFile(); }

    QStringList opened;
};

// The tray's "Undo last move" and the note after each move, with the real engine on a
// real Desktop.
class MainAfterMoveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void UndoFromTheTrayMenu_data();
    void UndoFromTheTrayMenu();
    void NoteAfterEachMove_data();
    void NoteAfterEachMove();
    void NoticesFromManyWorkersNeverWait();
};

void MainAfterMoveTest::UndoFromTheTrayMenu_data() {
    QTest::addColumn<bool>("nameTaken");
    QTest::newRow("a free name in the target") << false;
    QTest::newRow("the name taken in the target") << true;
}

void MainAfterMoveTest::UndoFromTheTrayMenu() {
    QFETCH(bool, nameTaken);

    FakeHome home;
    TOptions options;
    const std::string target = test::U8(options.DestinationFolder);
    if (nameTaken) {
        std::filesystem::create_directories(target);
        test::WriteFileBytes(target + "report.txt", "older");
    }
    TMainForm form(options);
    QVERIFY(form.FileMonitor->WaitWatching(std::chrono::seconds(20)));
    // Right after "View log".
    const QList<QAction*> items = form.PopupMenu->actions();
    QCOMPARE(items.indexOf(form.UndoAction), items.indexOf(form.ViewLogAction) + 1);

    OpenTrayMenu(form);
    QVERIFY2(!form.UndoAction->isEnabled(), "nothing has moved yet");

    Drop(home, "report.txt", "newer");
    QTRY_VERIFY_WITH_TIMEOUT(!test::Exists(home.Desktop() + "report.txt"), 20000);
    QVERIFY(form.FileMonitor->WaitIdle(std::chrono::seconds(20)));
    QCOMPARE(test::ReadFileBytes(target + "report.txt"), std::string("newer"));
    QVERIFY2(!form.UndoAction->isEnabled(), "the item follows the engine only as the menu opens");
    OpenTrayMenu(form);
    QVERIFY(form.UndoAction->isEnabled());

    items[items.indexOf(form.UndoAction)]->trigger();
    QVERIFY2(!form.UndoAction->isEnabled(), "the same batch is offered twice");
    QTRY_VERIFY_WITH_TIMEOUT(LogText(form.AppOptions).contains(u">> Undo report for 1 files <<"),
                             20000);
    QVERIFY(form.FileMonitor->WaitIdle(std::chrono::seconds(20)));
    const QString log = LogText(options);
    QVERIFY2(log.contains(u"\nFile: report.txt moved back\n"), qPrintable(log));
    QCOMPARE(test::ReadFileBytes(home.Desktop() + "report.txt"), std::string("newer"));
    if (nameTaken) {
        // The file set aside for the move has its name back.
        QCOMPARE(test::ReadFileBytes(target + "report.txt"), std::string("older"));
        QVERIFY2(log.contains(" renamed to: " + Q(options.DestinationFolder) + "report.txt\n"),
                 qPrintable(log));
        QCOMPARE(test::FolderNames(target), std::vector<std::string>{"report.txt"});
    } else {
        QVERIFY(!test::Exists(target + "report.txt"));
    }
    OpenTrayMenu(form);
    QVERIFY2(!form.UndoAction->isEnabled(), "nothing is left to undo");

    // The returned file is not taken again: a later file moves while it stays.
    Drop(home, "marker.txt", "m");
    QTRY_VERIFY_WITH_TIMEOUT(test::Exists(target + "marker.txt"), 20000);
    QVERIFY(form.FileMonitor->WaitIdle(std::chrono::seconds(20)));
    QCOMPARE(test::ReadFileBytes(home.Desktop() + "report.txt"), std::string("newer"));
    OpenTrayMenu(form);
    QVERIFY2(form.UndoAction->isEnabled(), "the marker's batch can be undone");
}

void MainAfterMoveTest::NoteAfterEachMove_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("clickBox");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("on");

    QTest::newRow("off by default") << false << false << 1 << false;
    QTest::newRow("ticked and saved") << false << true << 1 << true;
    QTest::newRow("on in the settings file") << true << false << 1 << true;
    QTest::newRow("on, unticked and saved") << true << true << 1 << false;
    QTest::newRow("three files at once") << false << true << 3 << true;
}

void MainAfterMoveTest::NoteAfterEachMove() {
    QFETCH(bool, stored);
    QFETCH(bool, clickBox);
    QFETCH(int, files);
    QFETCH(bool, on);

    FakeHome home;
    if (stored) {
        PrepareSettings([](TOptions& options) { options.NotifyAfterMove = true; });
    }
    TOptions options;
    TMainForm form(options);
    QCOMPARE(form.NotifyCheckBox->isChecked(), stored);
    QCOMPARE(form.NotifyCheckBox->text(), QStringLiteral("&Notify after each move"));
    QSignalSpy notices(form.MoveNotices, &MoveNotifier::Notify);
    UrlCatcher catcher;
    if (clickBox) {
        form.NotifyCheckBox->click();
        QCOMPARE(options.NotifyAfterMove, stored);  // only Save stores it
        form.SaveAction->trigger();
        QCOMPARE(options.NotifyAfterMove, on);
        options.NotifyAfterMove = !on;
        options.Load();
        QCOMPARE(options.NotifyAfterMove, on);
    }
    QVERIFY(form.FileMonitor->WaitWatching(std::chrono::seconds(20)));

    const std::string target = test::U8(options.DestinationFolder);
    for (int i = 0; i < files; ++i) {
        Drop(home, "file" + std::to_string(i) + ".txt", "x");
    }
    QTRY_VERIFY_WITH_TIMEOUT(test::FolderNames(home.Desktop()).empty(), 20000);
    QVERIFY(form.FileMonitor->WaitIdle(std::chrono::seconds(20)));
    // Every worker has ended, so every notice it gave is posted; these deliver them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // One note for each batch, counting what that batch moved; however the watch split
    // the files, all of them are told of.
    QStringList expected;
    int told = 0;
    if (on) {
        for (const int moved : MovedPerBatch(options)) {
            expected << QStringLiteral("%1 %2 moved to Documents/Skivora")
                            .arg(moved)
                            .arg(moved == 1 ? "file" : "files");
            told += moved;
        }
        QCOMPARE(told, files);
    }
    QStringList texts;
    for (const QList<QVariant>& notice : notices) {
        texts << notice.at(0).toString();
        QCOMPARE(notice.at(1).toString(), Q(options.DestinationFolder));
    }
    QCOMPARE(texts, expected);

    // A click on the note opens the target folder.
    emit form.TrayControlIcon->messageClicked();
    QCOMPARE(catcher.opened, on ? QStringList{Q(options.DestinationFolder)} : QStringList{});
}

void MainAfterMoveTest::NoticesFromManyWorkersNeverWait() {
    FakeHome home;
    MoveNotifier notifier;
    QSignalSpy notices(&notifier, &MoveNotifier::Notify);
    std::vector<QThread*> threadsSeen;
    connect(&notifier, &MoveNotifier::Notify, this,
            [&threadsSeen] { threadsSeen.push_back(QThread::currentThread()); });

    // This thread runs no event loop meanwhile: a call that waited for it would never
    // return and the joins below would hang.
    constexpr int kWorkers = 8;
    std::atomic<int> returned{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&notifier, &returned, &home, i] {
            notifier.Moved(i + 1, test::U16(home.Documents() + "Skivora/"));
            ++returned;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    QCOMPARE(returned.load(), kWorkers);
    QCOMPARE(notices.count(), 0);

    QCoreApplication::sendPostedEvents();
    QCOMPARE(notices.count(), kWorkers);
    QStringList texts;
    for (const QList<QVariant>& notice : notices) {
        texts << notice.at(0).toString();
    }
    texts.sort();
    QStringList expected{"1 file moved to Documents/Skivora"};
    for (int i = 2; i <= kWorkers; ++i) {
        expected << QStringLiteral("%1 files moved to Documents/Skivora").arg(i);
    }
    expected.sort();
    QCOMPARE(texts, expected);
    QCOMPARE(threadsSeen, std::vector<QThread*>(kWorkers, QThread::currentThread()));
}

void MainAfterMoveTest::initTestCase() {
    // The note goes to the tray's balloon here: no notification service of the
    // desktop that runs the tests may take it, so the session bus is one nobody serves.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skivora-test-bus");
}

QTEST_MAIN(MainAfterMoveTest)
#include "MainAfterMoveTest.moc"
