#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "engine/NotePrompt.h"
#include "platform/Watch.h"

namespace skivora {

class TOptions;

// Owns the engine's short-lived threads, so that the program can wait for every one
// of them before the settings and the log they use are destroyed.
class ThreadSet {
public:
    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    void Spawn(std::function<void()> body);
    // Joins every thread, including those that running threads start meanwhile.
    void JoinAll();
    // Blocks until no thread is running (for tests and benchmarks that wait for quiet).
    bool WaitIdle(std::chrono::milliseconds deadline);

private:
    struct Entry {
        std::thread Thread;
        bool Done = false;
    };
    void ReapLocked(std::list<Entry>& finished);

    std::mutex lock_;
    std::condition_variable idle_;
    std::list<Entry> threads_;
};

// What every engine thread is given by the one that starts it.
struct EngineContext {
    TOptions& Settings;
    ThreadSet& Threads;
    const platform::StopSignal& Stop;
    NotePrompt* Prompt = nullptr;
};

}  // namespace skivora
