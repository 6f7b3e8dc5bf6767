#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPixmapCache>
#include <QSessionManager>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/RunningCopy.h"
#include "platform/System.h"
#include "settings/Options.h"
#include "ui/qt/About.h"
#include "ui/qt/LocalActivation.h"
#include "ui/qt/Main.h"
#include "ui/qt/SessionActivation.h"
#include "ui/qt/TrayPresence.h"
#include "ui/rules/CommandLine.h"
#include "ui/rules/Reach.h"
#include "ui/rules/Verbs.h"

namespace {

// The running copy's local socket, for a start that finds no session bus.
QString LocalSocket(const std::u16string& programFolder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QString::fromStdU16String(
        skivora::LocalSocketPath(runtime.toStdU16String(), programFolder));
}

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int Run(int argc, char* argv[], skivora::TOptions& AppOptions,
        const std::u16string& programFolder) {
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

    const QString platformName = QGuiApplication::platformName();
    const bool hasScreen =
        platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal");
    // Before the window, which asks it whether a tray is there to hold the icon.
    skivora::TrayPresence trays(hasScreen);
    skivora::TMainForm MainForm(AppOptions, nullptr, !screenless, &trays);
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

    // A later start of the program finds this copy here and hands over to it: on the
    // session bus, and on the local socket for starts that have no bus.
    skivora::SessionActivation activation;
    QObject::connect(&activation, &skivora::SessionActivation::ActionRequested, &MainForm,
                     &skivora::TMainForm::TakeRemoteAction);
    activation.Publish();
    skivora::LocalActivation localActivation;
    QObject::connect(&localActivation, &skivora::LocalActivation::ActionRequested, &MainForm,
                     &skivora::TMainForm::TakeRemoteAction);
    if (!localActivation.Listen(LocalSocket(programFolder))) {
        std::fputs("Skivora: later starts without a session bus cannot reach this copy.\n", stderr);
    }
    MainForm.ShowAtStart(hasScreen);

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

// Another copy holds the mark: it is asked to show its window, and this start ends
// without touching the settings or the log, which belong to that copy.
int HandOver(int argc, char* argv[], const std::u16string& programFolder) {
    // Generous: the running copy may have taken the mark an instant ago and still be
    // starting up, on a loaded machine, before it is on the bus.
    constexpr int kAnswerTimeoutMs = 20000;
    QCoreApplication app(argc, argv);
    if (skivora::SessionActivation::AskRunningCopy(kAnswerTimeoutMs) ||
        skivora::LocalActivation::Ask(LocalSocket(programFolder), skivora::RemoteAction::Activate,
                                      kAnswerTimeoutMs, true)) {
        return 0;
    }
    std::fputs(skivora::UnreachedCopyMessage().c_str(), stderr);
    return skivora::UnreachedCopyStatus;
}

// A verb for the running copy: asked on the session bus, else on the local socket; no
// mark is taken and nothing is read, since a verb never runs as the copy.
int AskForVerb(int argc, char* argv[], const skivora::StartRequest& request) {
    constexpr int kAnswerTimeoutMs = 20000;
    QCoreApplication app(argc, argv);
    const std::u16string programFolder = skivora::TOptions::ProgramFolder();
    // A copy on the bus answers there: its socket is asked only where the bus has none.
    if (const std::optional<bool> taken =
            skivora::SessionActivation::AskForAction(request.Verb, kAnswerTimeoutMs)) {
        if (*taken) {
            return 0;
        }
        std::fputs(skivora::UntakenVerbMessage(request.Option).c_str(), stderr);
        return skivora::NoRunningCopyStatus;
    }
    if (skivora::LocalActivation::Ask(LocalSocket(programFolder), request.Verb, kAnswerTimeoutMs,
                                      false)) {
        return 0;
    }
    std::fputs(skivora::NoRunningCopyMessage(request.Option).c_str(), stderr);
    return skivora::NoRunningCopyStatus;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Help and version end here, before any window, watcher or settings file.
    const std::string programName = argc > 0 ? std::string(argv[0]) : std::string();
    const skivora::StartRequest request =
        skivora::ReadCommandLine(programName.substr(programName.find_last_of('/') + 1),
                                 std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (request.Action == skivora::StartAction::Verb) {
        return AskForVerb(argc, argv, request);
    }
    if (request.Action != skivora::StartAction::Run) {
        std::fputs(request.Text.c_str(),
                   request.Action == skivora::StartAction::Mistake ? stderr : stdout);
        return request.ExitStatus;
    }

    // Time stamps use the user's regional formats.
    std::setlocale(LC_ALL, "");
    skivora::platform::PrepareProcess();
    skivora::platform::BlockStopRequests();

    // One copy per user: two would both take every Desktop file, and only one can
    // write the log. The mark is taken before the settings are read, so that of two
    // starts racing each other exactly one runs; the other hands over to it.
    const std::u16string programFolder = skivora::TOptions::ProgramFolder();
    skivora::platform::CreateFolderTree(programFolder);
    const skivora::platform::CopyMark mark = skivora::platform::MarkRunningCopy(programFolder);
    try {
        if (skivora::StepForMark(mark == skivora::platform::CopyMark::AnotherRuns,
                                 mark == skivora::platform::CopyMark::Unknown) ==
            skivora::StartStep::HandOver) {
            return HandOver(argc, argv, programFolder);
        }
        // Built first and destroyed last: everything else reads it, and its destructor
        // writes the log's stop lines after every engine thread has ended.
        skivora::TOptions AppOptions;
        return Run(argc, argv, AppOptions, programFolder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Skivora: %s\n", error.what());
    } catch (...) {
        std::fputs("Skivora: unexpected error\n", stderr);
    }
    return 1;
}
