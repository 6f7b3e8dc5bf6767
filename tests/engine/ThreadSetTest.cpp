#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// The tool-help declarations need windows.h first.
#include <tlhelp32.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "EngineFixture.h"
#include "engine/ThreadSet.h"
#include "support/TestSupport.h"

namespace skivora {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread{};
    thread.dwSize = sizeof(thread);
    for (BOOL more = Thread32First(snapshot, &thread); more;
         more = Thread32Next(snapshot, &thread)) {
        count += thread.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
#endif
    return count;
}

// A parked thread must never take a job while it could leave it queued behind a job
// that blocks: a batch waiting for its note must not hold up the next batch.
TEST(ThreadSetTest, BlockedJobNeverHoldsUpTheNext) {
    ThreadSet threads;
    threads.Spawn([] {});
    ASSERT_TRUE(threads.WaitIdle(20s));  // leaves one thread parked

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockedStarted = false;
    threads.Spawn([&] {
        blockedStarted = true;
        released.wait();
    });
    std::promise<void> ran;
    std::future<void> next = ran.get_future();
    threads.Spawn([&] { ran.set_value(); });

    EXPECT_EQ(next.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(WaitUntil([&] { return blockedStarted.load(); }));
    EXPECT_FALSE(threads.WaitIdle(0ms));
    release.set_value();
    EXPECT_TRUE(threads.WaitIdle(20s));
}

// Jobs in a row reuse parked threads, and after a burst of jobs at once only a bounded
// number of threads stay behind.
TEST(ThreadSetTest, ParkedThreadsAreReusedAndBounded) {
    // Some runtimes (ThreadSanitizer) add a helper thread at the first thread start.
    std::thread([] {}).join();
    const std::size_t before = ThreadsOfThisProcess();
    ThreadSet threads;

    std::mutex lock;
    std::set<std::thread::id> seen;
    for (int i = 0; i < 50; ++i) {
        threads.Spawn([&] {
            std::lock_guard guard(lock);
            seen.insert(std::this_thread::get_id());
        });
        ASSERT_TRUE(threads.WaitIdle(20s));
    }
    EXPECT_EQ(seen.size(), 1u);

    // More jobs than may stay parked, all running at the same time.
    const std::size_t burst = ThreadSet::MaxParked + 8;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> running = 0;
    for (std::size_t i = 0; i < burst; ++i) {
        threads.Spawn([&] {
            ++running;
            released.wait();
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return running.load() == burst; }));
    release.set_value();
    ASSERT_TRUE(threads.WaitIdle(20s));
    // Threads beyond the bound end on their own; they are joined by the next Spawn.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() <= before + ThreadSet::MaxParked; }));

    threads.JoinAll();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

// The program's end joins parked threads as well as busy ones, and still runs a job
// that a busy one starts while the end is under way.
TEST(ThreadSetTest, JoinAllEndsParkedThreadsAndRunsLateJobs) {
    ThreadSet threads;
    // Two jobs at once leave two parked threads.
    std::promise<void> bothRunning;
    std::shared_future<void> bothSeen = bothRunning.get_future().share();
    std::atomic<int> running = 0;
    for (int i = 0; i < 2; ++i) {
        threads.Spawn([&] {
            ++running;
            bothSeen.wait();
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return running.load() == 2; }));
    bothRunning.set_value();
    ASSERT_TRUE(threads.WaitIdle(20s));
    // Counted from here: a thread that has just ended can still be listed for a moment
    // (under AddressSanitizer it was), so a count taken before the jobs can be one high.
    const std::size_t withParked = ThreadsOfThisProcess();

    // This job takes one parked thread; the other parked one ending shows that the end
    // has begun, and only then is the late job started.
    std::atomic<bool> parkedEnded = false;
    std::atomic<bool> lateRan = false;
    threads.Spawn([&] {
        parkedEnded = WaitUntil([&] { return ThreadsOfThisProcess() == withParked - 1; });
        threads.Spawn([&] { lateRan = true; });
    });
    threads.JoinAll();
    EXPECT_TRUE(parkedEnded);
    EXPECT_TRUE(lateRan);
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == withParked - 2; }));
}

// Beyond the maximum, jobs wait in line for the first thread that comes free; none is
// lost and no thread beyond the maximum starts.
TEST(ThreadSetTest, BurstBeyondTheMaximumWaitsInLine) {
    std::thread([] {}).join();  // see above: a runtime's helper thread starts here
    const std::size_t before = ThreadsOfThisProcess();
    constexpr std::size_t max = 4;
    constexpr std::size_t burst = 20;
    ThreadSet threads(max);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> running = 0;
    std::atomic<std::size_t> peak = 0;
    std::atomic<std::size_t> ran = 0;
    for (std::size_t i = 0; i < burst; ++i) {
        threads.Spawn([&] {
            const std::size_t now = ++running;
            std::size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            released.wait();
            --running;
            ++ran;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return running.load() == max; }));
    EXPECT_EQ(ThreadsOfThisProcess(), before + max);
    EXPECT_FALSE(threads.WaitIdle(0ms));
    release.set_value();
    ASSERT_TRUE(threads.WaitIdle(20s));
    EXPECT_EQ(ran.load(), burst);
    EXPECT_EQ(peak.load(), max);
}

#ifndef _WIN32
// Becoming another user under a process limit is POSIX's way to make a thread fail.
// Root is exempt from the process limit, so the child first becomes nobody; then no
// thread at all can start, as when the user's processes are at their limit.
void BecomeNobodyWithoutNewThreads() {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        std::_Exit(90);
    }
    const rlimit limit{1, 1};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
        std::_Exit(91);
    }
    // Proof that the limit bites: a plain thread cannot start.
    try {
        std::thread([] {}).join();
        std::_Exit(92);
    } catch (const std::system_error&) {
    }
}

// What runs in the child: a failed thread start must neither end the program nor lose
// the job in silence. Returns the child's exit code: 0 when all held.
[[noreturn]] void RunWithoutNewThreads() {
    ThreadSet threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstRunning = false;
    threads.Spawn([&] {
        firstRunning = true;
        released.wait();
    });
    if (!WaitUntil([&] { return firstRunning.load(); })) {
        std::_Exit(1);
    }
    BecomeNobodyWithoutNewThreads();

    // A thread of the set still runs: the job waits in line for it.
    std::atomic<bool> queuedRan = false;
    platform::ErrorCode queuedRefused = 0;
    threads.Spawn([&] { queuedRan = true; },
                  [&](platform::ErrorCode error) { queuedRefused = error; });
    if (queuedRefused != 0 || queuedRan) {
        std::_Exit(2);
    }
    release.set_value();
    if (!threads.WaitIdle(20s) || !queuedRan) {
        std::_Exit(3);
    }

    // No thread of the set runs and none can start: the job is refused with the
    // system's reason, and the set is idle again.
    ThreadSet empty;
    bool ran = false;
    platform::ErrorCode refused = 0;
    empty.Spawn([&] { ran = true; }, [&](platform::ErrorCode error) { refused = error; });
    if (ran || refused != EAGAIN || !empty.WaitIdle(0ms)) {
        std::_Exit(4);
    }
    std::_Exit(0);
}

TEST(ThreadSetDeathTest, ThreadThatCannotStartIsRefusedInsteadOfEndingTheProgram) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user, whose process limit then bites";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithoutNewThreads(), ::testing::ExitedWithCode(0), "");
}
#endif

class ThreadLimit : public test::EngineTest {
protected:
    bool Logged(const std::u16string& line) { return !WaitForEntryNaming(line).empty(); }

#ifndef _WIN32
    // The child writes on the Desktop as nobody.
    void GiveHomeToNobody() {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(home_.Home())) {
            if (lchown(entry.path().c_str(), 65534, 65534) != 0) {
                std::_Exit(80);
            }
        }
        if (lchown(home_.Home().c_str(), 65534, 65534) != 0) {
            std::_Exit(81);
        }
    }

    [[noreturn]] void RunEngineWithoutNewThreads() {
        StartEngine([](TOptions& o) {
            o.MoveFolder = true;
            o.MoveFolderDelay = 100;
        });
        GiveHomeToNobody();
        BecomeNobodyWithoutNewThreads();
        test::WriteFileBytes(Desktop() + "first.txt", "1");
        if (!Logged(u"File: first.txt not moved. Error code: 11")) {
            std::_Exit(1);
        }
        // The watcher goes on: the next batch is seen and reported too.
        std::filesystem::create_directory(Desktop() + "box");
        if (!Logged(u"Folder: box not moved. Error code: 11")) {
            std::_Exit(2);
        }
        if (!test::Exists(Desktop() + "first.txt") || !test::Exists(Desktop() + "box")) {
            std::_Exit(3);
        }
        std::_Exit(0);
    }
#endif
};

#ifndef _WIN32
TEST_F(ThreadLimit, BatchThatGetsNoThreadIsReportedAndTheWatcherGoesOn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user, whose process limit then bites";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunEngineWithoutNewThreads(), ::testing::ExitedWithCode(0), "");
}
#endif

// Many batches at once, each holding its thread while its note is open: no more than
// the maximum ever run, the rest wait in line, and the stop still ends them all.
TEST_F(ThreadLimit, BurstOfHeldBatchesStaysWithinTheMaximum) {
    test::ScriptedPrompt prompt;
    prompt.HoldUntilStop = true;
    // Taken at once, so that each file is a batch of its own.
    settleTimes_ = {0, 0};
    StartEngine([](TOptions& o) { o.QuickNote = true; }, &prompt);
    const std::size_t base = ThreadsOfThisProcess();
    const std::size_t max = ThreadSet::DefaultMaxThreads;
    const std::size_t burst = max + 16;
    for (std::size_t i = 0; i < burst; ++i) {
        const std::uint64_t batches = monitor_->BatchCount();
        // Renamed in, so that each file is one change and one batch: written in place,
        // its writer's close would be a second one.
        Drop("n" + std::to_string(i) + ".txt", "n");
        ASSERT_TRUE(WaitUntil([&] { return monitor_->BatchCount() > batches; }));
        EXPECT_LE(ThreadsOfThisProcess(), base + max);
    }
    ASSERT_TRUE(WaitUntil([&] { return prompt.Requests().size() == max; }));
    EXPECT_LE(ThreadsOfThisProcess(), base + max);
    EXPECT_EQ(prompt.Requests().size(), max);

    monitor_->Stop();
    std::size_t aborted = 0;
    for (const test::Entry& entry : Entries()) {
        aborted += entry == test::Entry{u"User aborted operation."} ? 1 : 0;
    }
    EXPECT_EQ(aborted, burst);
    EXPECT_TRUE(test::Exists(Desktop() + "n0.txt"));
}

}  // namespace
}  // namespace skivora
