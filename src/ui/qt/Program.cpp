#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QPixmapCache>
#include <QSessionManager>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/RunningCopy.h"
#include "platform/System.h"
#include "settings/Options.h"
#include "ui/qt/About.h"
#include "ui/qt/Main.h"
#include "ui/rules/CommandLine.h"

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
    // No display name: under X11 Qt appends it to every window's caption, and the
    // dialogs' captions are their own ("Quick Note", "Select folder"). The desktop entry
    // names the program to the desktop instead.
    QApplication::setDesktopFileName(QStringLiteral("skivora"));
    // The program lives in the tray: closing a note dialog or the About card while the
    // main window is hidden must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt starts pooled threads during start-up that would otherwise wake once, 30 s
    // later, to end; an idle tray program should not wake at all.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // Every insert into Qt's pixmap cache starts its clean-up timer, which wakes the idle
    // program 30 s later; the tray host draws the icon again whenever it likes (under X11,
    // once it has embedded it, after start-up). The few icons and frames this program
    // draws cost little to draw again, so nothing is cached and nothing wakes it.
    QPixmapCache::setCacheLimit(0);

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

// The folder of the settings file, whose copy of the program this one would be.
std::u16string SettingsFolder(const skivora::TOptions& options) {
    std::u16string path = options.SettingsPath();
    const auto slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Help and version end here, before any window, watcher or settings file.
    const std::string programName = argc > 0 ? std::string(argv[0]) : std::string();
    const skivora::StartRequest request =
        skivora::ReadCommandLine(programName.substr(programName.find_last_of('/') + 1),
                                 std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (request.Action != skivora::StartAction::Run) {
        std::fputs(request.Text.c_str(),
                   request.Action == skivora::StartAction::Mistake ? stderr : stdout);
        return request.ExitStatus;
    }

    // Time stamps use the user's regional formats.
    std::setlocale(LC_ALL, "");
    skivora::platform::PrepareProcess();
    skivora::platform::BlockStopRequests();

    // Built first and destroyed last: everything else reads it, and its destructor
    // writes the log's stop lines after every engine thread has ended.
    skivora::TOptions AppOptions;
    // Several copies may run, but two on the same settings both move every Desktop file
    // and only the first has the hot keys: the user is told once, and both go on.
    if (skivora::platform::MarkRunningCopy(SettingsFolder(AppOptions)) ==
        skivora::platform::CopyMark::AnotherRuns) {
        std::fputs(skivora::SecondCopyWarning().c_str(), stderr);
    }
    try {
        return Run(argc, argv, AppOptions);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Skivora: %s\n", error.what());
    } catch (...) {
        std::fputs("Skivora: unexpected error\n", stderr);
    }
    return 1;
}
