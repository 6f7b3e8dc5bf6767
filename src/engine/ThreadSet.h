#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/NotePrompt.h"
#include "platform/Watch.h"

namespace skivora {

class TOptions;

// Runs the engine's short-lived jobs, each on a thread of its own, and owns those
// threads, so that the program can wait for every one of them before the settings and
// the log they use are destroyed. A job never waits for another: one that blocks (a
// note, a retry, a quiet wait) leaves the next to a different thread. A few finished
// threads are kept parked for the next jobs, because a burst of saves would otherwise
// pay for a thread's start and end once per batch.
class ThreadSet {
public:
    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    void Spawn(std::function<void()> body);
    // Joins every thread, including those that running jobs start meanwhile.
    void JoinAll();
    // Blocks until no job is running (for tests and benchmarks that wait for quiet).
    bool WaitIdle(std::chrono::milliseconds deadline);

    // Parked threads wait without a time-out, so they cost no wake-ups while idle.
    static constexpr std::size_t MaxParked = 32;

private:
    struct Entry {
        std::thread Thread;
        bool Done = false;
    };
    void Work(Entry& entry, std::function<void()> body);
    void ReapLocked(std::list<Entry>& finished);

    std::mutex lock_;
    std::condition_variable idle_;
    std::condition_variable jobReady_;
    std::list<Entry> threads_;
    // Jobs handed to parked threads and not yet taken by one.
    std::deque<std::function<void()>> handed_;
    std::size_t parked_ = 0;
    std::size_t busy_ = 0;
    bool closing_ = false;
};

// What every engine thread is given by the one that starts it.
struct EngineContext {
    TOptions& Settings;
    ThreadSet& Threads;
    const platform::StopSignal& Stop;
    NotePrompt* Prompt = nullptr;
    // The watched folder as the watcher pinned it, so that every Desktop-side call
    // reaches that folder even after its path names another; empty: the settings' path.
    std::u16string Desktop = {};

    std::u16string DesktopPath(const std::u16string& settingsDesktop) const {
        return Desktop.empty() ? settingsDesktop : Desktop;
    }
};

}  // namespace skivora
