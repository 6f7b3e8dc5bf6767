#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Watch.h"
#include "settings/PauseGate.h"

namespace skivora {

class ThreadSet;

// Holds every folder that waits until nothing inside it has changed for a delay, on
// one thread and one system watch for all of them: a waiting folder costs neither a
// thread nor a watch instance of its own, so a thousand of them at once stay within the
// system's limits. A folder that has been quiet long enough leaves the wait and is
// handed to a thread of the set; to wait again, it is added again.
class QuietWait {
public:
    class Waiter {
    public:
        virtual ~Waiter() = default;
        // How long the folder must stay quiet; asked again at every change.
        virtual std::int32_t Delay() = 0;
        // The folder has been quiet for the delay; runs on a thread of the set.
        virtual void Quiet() = 0;
        // The wait ended otherwise: the program's stop, or no thread for Quiet.
        virtual void Ended(platform::ErrorCode error) = 0;
    };

    explicit QuietWait(ThreadSet& threads);
    ~QuietWait();
    QuietWait(const QuietWait&) = delete;
    QuietWait& operator=(const QuietWait&) = delete;

    // Starts waiting on the folder, or returns why it cannot: the folder cannot be
    // watched, the waiting thread cannot start, or the stop (StoppedCode) has come. On
    // failure the waiter is never called. While the gate is paused, a folder that has
    // been quiet long enough is held in the wait, and is handed on once the pause ends
    // (still quiet then); one gate serves every folder, the first given.
    platform::ErrorCode Add(std::shared_ptr<Waiter> waiter, const std::u16string& folder,
                            const platform::StopSignal& stop, PauseGate* gate = nullptr);
    // Ends every wait (Ended with StoppedCode) and the waiting thread; until Reopen,
    // Add refuses with StoppedCode.
    void Close();
    void Reopen();

    // How many folders wait now.
    std::size_t Count();

private:
    struct Entry {
        std::shared_ptr<Waiter> waiter;
        std::chrono::steady_clock::time_point deadline;
    };
    using Clock = std::chrono::steady_clock;

    void Run(const platform::StopSignal& stop);
    static Clock::time_point DeadlineFrom(Clock::time_point now, Waiter& waiter);

    ThreadSet& threads_;
    // Taken before lock_ only, never under it: the gate calls its listener, which takes
    // lock_, under the gate's own lock.
    std::mutex gateLock_;
    std::atomic<PauseGate*> gate_{nullptr};
    PauseGate::Token resumeToken_ = 0;
    std::mutex lock_;
    // The pause lifted: the folders it held are due.
    bool resumed_ = false;
    // Made with the waiting thread and dropped with it, so an idle engine holds no watch.
    std::unique_ptr<platform::TreeWatch> watch_;
    std::unordered_map<platform::TreeWatch::Tree, Entry> waiting_;
    platform::TreeWatch::Tree next_ = 1;
    std::thread thread_;
    // The thread serves the waits; once it has ended, the next Add starts another.
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace skivora
