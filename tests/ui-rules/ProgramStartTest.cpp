#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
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

// Without a session bus the running copy cannot be asked to show its window: the second
// start says so and ends, and never runs beside it. (Handing over on a bus is shown by
// the desktop session tests.)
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
            // Its message comes as it ends; a second start that ran instead would never
            // write it, and is ended by the test.
            ASSERT_TRUE(test::WaitUntil([&] {
                return second.Err().find(kUnreached) != std::string::npos;
            })) << second.Err();
            EXPECT_EQ(second.Wait(), 1);
            EXPECT_EQ(Count(second.Err(), kUnreached), 1U) << second.Err();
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

#else

TEST(ProgramStart, NeedsTheProgramWithWindows) {
    GTEST_SKIP() << "built without the windows (SKIVORA_UI off), so there is no program to start";
}

#endif

}  // namespace
}  // namespace skivora
