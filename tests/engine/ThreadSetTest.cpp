#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "engine/ThreadSet.h"
#include "support/TestSupport.h"

namespace skivora {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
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
    std::thread([] {}).join();  // see above: a runtime's helper thread starts here
    const std::size_t base = ThreadsOfThisProcess();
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
    ASSERT_EQ(ThreadsOfThisProcess(), base + 2);

    // This job takes one parked thread; the other parked one ending shows that the end
    // has begun, and only then is the late job started.
    std::atomic<bool> parkedEnded = false;
    std::atomic<bool> lateRan = false;
    threads.Spawn([&] {
        parkedEnded = WaitUntil([&] { return ThreadsOfThisProcess() == base + 1; });
        threads.Spawn([&] { lateRan = true; });
    });
    threads.JoinAll();
    EXPECT_TRUE(parkedEnded);
    EXPECT_TRUE(lateRan);
    EXPECT_EQ(ThreadsOfThisProcess(), base);
}

}  // namespace
}  // namespace skivora
