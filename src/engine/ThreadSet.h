#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/NotePrompt.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Watch.h"

namespace skivora {

class TOptions;
class ReturningNames;
class SettleQueue;
class QuietWait;
class LastBatch;
class MoveGroup;
class RecentMoves;
class MoveNotice;
class FolderRecord;

// Runs the engine's short-lived jobs on threads that it owns, so that the program can
// wait for every one of them before the settings and the log they use are destroyed.
// A job never waits for another: one that blocks (a note, a retry) leaves the next to
// a different thread. A few finished threads are kept parked for the next jobs,
// because a burst of saves would otherwise pay for a thread's start and end once per
// batch. At most MaxThreads run at once, whatever the burst: jobs beyond that wait in
// line for the first thread that comes free.
class ThreadSet {
public:
    // What holds a thread for long is a batch waiting for its note (as long as the user
    // takes), a file's one-second retry, and a copy to another file system. 64 lets
    // that many of them go on side by side, far more than two cores and one disk need
    // for the copies, while a burst of thousands of batches costs 64 stacks, not
    // thousands, and stays far below any per-user process limit.
    static constexpr std::size_t DefaultMaxThreads = 64;
    // Parked threads wait without a time-out, so they cost no wake-ups while idle.
    static constexpr std::size_t MaxParked = 32;

    using Refusal = std::function<void(platform::ErrorCode)>;

    explicit ThreadSet(std::size_t maxThreads = DefaultMaxThreads);
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs body on a parked thread, on a new one while fewer than the maximum run, or
    // else on the first that comes free. When no thread of the set runs and none can be
    // started (the system's process limit), body is dropped and refused, when given,
    // is called on this thread with the system's error, so the caller can report what
    // the job would have done.
    void Spawn(std::function<void()> body, Refusal refused = {});
    // Ends every quiet wait, then joins every thread, including those that running jobs
    // start meanwhile; jobs still in line are run first.
    void JoinAll();
    // Blocks until no job is running, waiting in line or waiting for quiet (for tests
    // and benchmarks that wait for quiet).
    bool WaitIdle(std::chrono::milliseconds deadline);

    // The folders that wait to be quiet, all on one thread of their own.
    QuietWait& Folders() { return *folders_; }

    // Counts a job that waits without a thread as running, for WaitIdle.
    void Hold();
    void Release();

    std::size_t MaxThreads() const { return maxThreads_; }

private:
    struct Entry {
        std::thread Thread;
        bool Done = false;
    };
    void Work(Entry& entry);
    void ReapLocked(std::list<Entry>& finished);

    const std::size_t maxThreads_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::condition_variable jobReady_;
    std::list<Entry> threads_;
    // Jobs not yet taken by a thread. Never left without a live thread to take them.
    std::deque<std::function<void()>> waiting_;
    std::size_t live_ = 0;
    std::size_t parked_ = 0;
    std::size_t busy_ = 0;
    bool closing_ = false;
    std::unique_ptr<QuietWait> folders_;
};

// What every engine thread is given by the one that starts it.
struct EngineContext {
    TOptions& Settings;
    ThreadSet& Threads;
    const platform::StopSignal& Stop;
    NotePrompt* Prompt = nullptr;
    // Where new items wait until they have settled; none: they are taken at once.
    SettleQueue* Settle = nullptr;
    // Where new items are taken at once: the names coming back by the program's own
    // doing, which a batch passes over; none: every new name is taken.
    ReturningNames* Returning = nullptr;
    // The watched folder as the watcher pinned it, so that every Desktop-side call
    // reaches that folder even after its path names another; none: the settings' path.
    // Shared, so that a job keeps the folder it began with when the watcher pins a
    // Desktop made anew.
    std::shared_ptr<const platform::FolderPin> DesktopPin = nullptr;
    // Where a batch that moved anything leaves its record for undo; none: not kept.
    LastBatch* LastMoves = nullptr;
    // Moves that undo takes back together with the batch's own, when they end apart
    // (the folders a tidy hands on); none: each batch and folder is its own.
    std::shared_ptr<MoveGroup> Group = nullptr;
    // Where every move is listed for the user to find; none: not listed.
    RecentMoves* Recent = nullptr;
    // Told of each batch that moved anything, when the settings ask for it.
    MoveNotice* Notice = nullptr;
    // Where a folder taken to move is kept until it is finished, so that a start after
    // a kill can finish it; none: not kept.
    FolderRecord* UnfinishedFolders = nullptr;

    std::u16string DesktopPath(const std::u16string& settingsDesktop) const {
        return DesktopPin != nullptr ? DesktopPin->Path() : settingsDesktop;
    }
};

}  // namespace skivora
