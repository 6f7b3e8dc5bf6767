#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QPixmapCache>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Process.h"
#include "platform/System.h"
#include "settings/Options.h"
#include "ui/About.h"
#include "ui/Main.h"

namespace {

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int Run(int argc, char* argv[], skivora::TOptions& AppOptions) {
    const bool screenless = !HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (screenless) {
        // Without a screen the windows cannot show, but the Desktop still gets cleared.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fputs("Skivora: no display found; running without windows.\n", stderr);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skivora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Skivora"));
    // The program lives in the tray: closing a note dialog or the About card while the
    // main window is hidden must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt starts pooled threads during start-up that would otherwise wake once, 30 s
    // later, to end; an idle tray program should not wake at all.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);

    skivora::TMainForm MainForm(AppOptions, nullptr, !screenless);
    QApplication::setWindowIcon(MainForm.windowIcon());
    MainForm.AboutForm = new skivora::TAboutForm(&MainForm);
    QObject::connect(&MainForm, &skivora::TMainForm::ExitConfirmed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // A log-off or shut-down ends the program as Exit does and is let go ahead.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &MainForm,
                     [&MainForm](QSessionManager&) { MainForm.ExitActionExecute(); });

    // SIGINT and SIGTERM are blocked in every thread; this one takes them in order and
    // hands them to the window as an Exit.
    std::mutex leavingLock;
    bool leaving = false;
    std::thread stopRequests([&] {
        skivora::platform::WaitForStopRequest();
        std::lock_guard guard(leavingLock);
        if (!leaving) {
            QMetaObject::invokeMethod(
                &MainForm, [&MainForm] { MainForm.ExitActionExecute(); }, Qt::QueuedConnection);
        }
    });

    // Icons drawn at start fill Qt's pixmap cache, whose clean-up timer would wake the
    // idle program once, 30 s later; the cache is emptied as soon as start-up is done.
    QTimer::singleShot(0, [] { QPixmapCache::clear(); });

    const int result = QApplication::exec();

    {
        std::lock_guard guard(leavingLock);
        leaving = true;
    }
    // Wakes the thread if no stop request came; a leftover pending signal is harmless
    // since every thread keeps it blocked.
    pthread_kill(stopRequests.native_handle(), SIGTERM);
    stopRequests.join();

    MainForm.StopEngine();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Time stamps use the user's regional formats.
    std::setlocale(LC_ALL, "");
    skivora::platform::PrepareProcess();
    skivora::platform::BlockStopRequests();

    // Built first and destroyed last: everything else reads it, and its destructor
    // writes the log's stop lines after every engine thread has ended.
    skivora::TOptions AppOptions;
    try {
        return Run(argc, argv, AppOptions);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Skivora: %s\n", error.what());
    } catch (...) {
        std::fputs("Skivora: unexpected error\n", stderr);
    }
    return 1;
}
