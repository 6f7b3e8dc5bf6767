#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace skivora {
namespace {

#ifdef SKIVORA_BIN

// The real program in its own process, its output in files of the fake home.
class Program {
public:
    Program(const test::FakeHome& home, const std::string& name, std::vector<std::string> args)
        : out_(home.Temp() + name + ".out"), err_(home.Temp() + name + ".err") {
        std::vector<std::string> all = {SKIVORA_BIN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    bool Started() const { return pid_ > 0; }
    // Still running (not reaped; a process that ended is reaped by Wait).
    bool Running() const {
        siginfo_t info{};
        return pid_ > 0 &&
               waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    void Signal(int signal) const { kill(pid_, signal); }

    // The exit status, or -1 when it ended by a signal.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Out() const { return test::ReadFileBytes(out_); }
    std::string Err() const { return test::ReadFileBytes(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
};

struct OptionCase {
    const char* title;
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
};

TEST(ProgramStart, OptionsPrintAndEndWithoutStartingTheWatcher) {
    const OptionCase cases[] = {
        {"--help", {"--help"}, 0, "Usage: skivora [--help] [--version]\n", ""},
        {"--version", {"--version"}, 0, "Skivora " SKIVORA_TEST_VERSION "\n", ""},
        {"unknown option",
         {"--start-minimized"},
         2,
         "",
         "skivora: unknown option '--start-minimized'\n"
         "Try 'skivora --help' for more information.\n"},
        {"stray argument", {"Desktop"}, 2, "", "skivora: unexpected argument 'Desktop'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::FakeHome home;
        // No display at all: these must not need one.
        test::ScopedEnv display("DISPLAY", std::nullopt);
        test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        test::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
        Program program(home, "options", c.args);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), c.status);
        EXPECT_TRUE(program.Out().starts_with(c.out)) << program.Out();
        EXPECT_TRUE(program.Err().starts_with(c.err)) << program.Err();
        if (*c.out == '\0') {
            EXPECT_EQ(program.Out(), "");
        }
        if (*c.err == '\0') {
            EXPECT_EQ(program.Err(), "");
        }
        // Nothing was started: no settings, no log.
        EXPECT_FALSE(test::Exists(home.AppData() + "Skivora"));
    }
}

// True once a running copy holds the mark in the fake home's settings folder.
bool MarkHeld(const test::FakeHome& home) {
    const int fd = open((home.AppData() + "Skivora/Running.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

constexpr const char* kUnreached = "Skivora: another copy of Skivora is already running";

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::size_t LogStarts(const test::FakeHome& home) {
    std::size_t n = 0;
    for (const auto& line : test::LogLines(home.AppData() + "Skivora/Log.txt")) {
        n += line.find(u"-> Log started by: ") != std::u16string::npos ? 1 : 0;
    }
    return n;
}

struct CopyCase {
    const char* title;
    // How the first copy is gone before the second starts: "" (still running),
    // "exit" (SIGTERM, in order) or "crash" (SIGKILL).
    const char* firstGone;
    bool handedOver;
};

// Without a session bus the second start hands over through the running copy's local
// socket and ends, and never runs beside it. (Handing over on a bus is shown by the
// desktop session tests.)
TEST(ProgramStart, SecondCopyOnTheSameSettingsEndsAndLeavesTheFirstAlone) {
    const CopyCase cases[] = {
        {"first still running", "", true},
        {"first ended in order", "exit", false},
        {"first crashed", "crash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::FakeHome home;
        test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.Temp() + "no-bus");
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        Program first(home, "first", {});
        ASSERT_TRUE(first.Started());
        ASSERT_TRUE(test::WaitUntil([&] { return MarkHeld(home); }));
        ASSERT_TRUE(test::WaitUntil([&] { return LogStarts(home) == 1; }));
        if (std::string(c.firstGone) == "exit") {
            first.Signal(SIGTERM);
            EXPECT_EQ(first.Wait(), 0);
        } else if (std::string(c.firstGone) == "crash") {
            first.Signal(SIGKILL);
            first.Wait();
        }

        Program second(home, "second", {});
        ASSERT_TRUE(second.Started());
        if (c.handedOver) {
            // It ends once the running copy took it; a second start that ran instead
            // would never end, and is ended by the test.
            ASSERT_TRUE(test::WaitUntil([&] { return !second.Running(); })) << second.Err();
            EXPECT_EQ(second.Wait(), 0);
            EXPECT_EQ(Count(second.Err(), kUnreached), 0U) << second.Err();
            // The settings and the log stay the running copy's alone.
            EXPECT_EQ(LogStarts(home), 1U);
            first.Signal(SIGTERM);
            EXPECT_EQ(first.Wait(), 0);
            EXPECT_EQ(Count(first.Err(), kUnreached), 0U) << first.Err();
        } else {
            ASSERT_TRUE(test::WaitUntil([&] { return LogStarts(home) == 2; }));
            ASSERT_TRUE(MarkHeld(home));
            second.Signal(SIGTERM);
            EXPECT_EQ(second.Wait(), 0);
            EXPECT_EQ(Count(second.Err(), kUnreached), 0U) << second.Err();
        }
    }
}

// Without a session bus the verbs reach the running copy through its local socket, which
// only the user can open; with no copy running each ends with status 1 and says so,
// without making the settings folder.
TEST(ProgramStart, VerbsWithoutABusReachTheRunningCopyThroughItsSocket) {
    test::FakeHome home;
    test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.Temp() + "no-bus");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const char* const verbs[] = {"--show", "--pause", "--resume", "--exit"};
    for (const char* verb : verbs) {
        SCOPED_TRACE(verb);
        Program alone(home, std::string("alone") + verb, {verb});
        ASSERT_TRUE(alone.Started());
        EXPECT_EQ(alone.Wait(), 1);
        EXPECT_EQ(alone.Err(),
                  std::string("Skivora: ") + verb +
                      " needs a running copy of Skivora, and none runs for this user.\n");
    }
    EXPECT_FALSE(test::Exists(home.AppData() + "Skivora"));

    Program first(home, "first", {});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(test::WaitUntil([&] { return LogStarts(home) == 1; }));
    const std::string socketPath = home.AppData() + "Skivora/Running.socket";
    struct stat socketStat {};
    ASSERT_TRUE(test::WaitUntil([&] { return stat(socketPath.c_str(), &socketStat) == 0; }));
    EXPECT_TRUE(S_ISSOCK(socketStat.st_mode));
    EXPECT_EQ(socketStat.st_mode & 077, 0U) << std::oct << socketStat.st_mode;
    EXPECT_EQ(socketStat.st_uid, geteuid());

    for (const char* verb : {"--pause", "--resume", "--show", "--show"}) {
        SCOPED_TRACE(verb);
        Program asking(home, std::string("asking") + verb, {verb});
        ASSERT_TRUE(asking.Started());
        EXPECT_EQ(asking.Wait(), 0) << asking.Err();
        EXPECT_EQ(asking.Err(), "");
    }
    Program exiting(home, "exiting", {"--exit"});
    ASSERT_TRUE(exiting.Started());
    EXPECT_EQ(exiting.Wait(), 0) << exiting.Err();
    // The copy ends in order: its log ends with the stop lines.
    ASSERT_TRUE(test::WaitUntil([&] { return !first.Running(); })) << "--exit did not end it";
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    const std::vector<std::u16string> lines = test::LogLines(home.AppData() + "Skivora/Log.txt");
    ASSERT_GE(lines.size(), 2U);
    EXPECT_NE(lines[lines.size() - 2].find(u"-> Log stopped"), std::u16string::npos);
    EXPECT_EQ(LogStarts(home), 1U);
}

#else

TEST(ProgramStart, NeedsTheProgramWithWindows) {
    GTEST_SKIP() << "built without the windows (SKIVORA_UI off), so there is no program to start";
}

#endif

}  // namespace
}  // namespace skivora
