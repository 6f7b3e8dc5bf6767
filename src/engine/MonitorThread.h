#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/FolderRecord.h"
#include "engine/LastBatch.h"
#include "engine/MoveNotice.h"
#include "engine/NotePrompt.h"
#include "engine/SettleQueue.h"
#include "engine/ThreadSet.h"
#include "platform/Files.h"
#include "platform/Watch.h"
#include "settings/Options.h"

namespace skivora {

// Watches the Desktop folder for the whole run and starts one worker per batch. It
// owns every engine thread: Stop interrupts their waits, lets a move in progress
// finish its item, and joins them all, so nothing outlives the settings and the log.
class TFileMonitor {
public:
    // New files are taken once they have settled for the times given (zero: at once).
    explicit TFileMonitor(TOptions& settings, NotePrompt* prompt = nullptr,
                          platform::SettleTimes settleTimes = platform::DefaultSettleTimes());
    ~TFileMonitor();
    TFileMonitor(const TFileMonitor&) = delete;
    TFileMonitor& operator=(const TFileMonitor&) = delete;

    // Who hears of each batch that moved anything (when the settings ask for it); set
    // before Start.
    void SetMoveNotice(MoveNotice* notice) { notice_ = notice; }

    void Start();
    void Stop();

    // 0 while the watcher runs; the system error that ended it, or that holds it waiting
    // for a Desktop that went to come back.
    std::uint32_t ErrorCode() const { return errorCode_.load(); }
    // Blocks until the watcher is waiting for changes (or has ended).
    bool WaitWatching(std::chrono::milliseconds deadline);
    // How many batches the watcher has read, dropped ones included.
    std::uint64_t BatchCount() const { return batchCount_.load(); }
    // Whether the most recent batch that moved anything can be undone.
    bool CanUndo() const { return !lastMoves_.Empty(); }
    // Moves that batch back onto the Desktop, on a thread of the engine's own, and
    // writes its report to the log. Undone once: afterwards there is nothing to undo.
    void UndoLastMove();
    // Blocks until no worker or folder move is running.
    bool WaitIdle(std::chrono::milliseconds deadline) { return threads_.WaitIdle(deadline); }

    TOptions& Settings;

private:
    void Execute();
    // Pins the Desktop and watches it; 0, or why it cannot be watched.
    platform::ErrorCode WatchDesktop(const std::u16string& desktop, platform::FolderWatch& watch);
    // Waits for a Desktop that went to be made again and watches it; false when the stop
    // came first or the new one cannot be watched.
    bool ResumeWatch(const std::u16string& desktop, std::unique_ptr<platform::FolderWatch>& watch,
                     EngineContext& context);
    std::shared_ptr<const platform::FolderPin> CurrentDesktop();

    NotePrompt* prompt_;
    MoveNotice* notice_ = nullptr;
    platform::SettleTimes settleTimes_;
    // Made by the watcher once it watches; stopped before the jobs it hands on.
    std::unique_ptr<SettleQueue> settle_;
    platform::StopSignal stop_;
    // The pinned Desktop (under stateLock_): replaced when the Desktop is made anew;
    // each job holds the one it began with.
    std::shared_ptr<const platform::FolderPin> desktop_;
    LastBatch lastMoves_;
    // Beside the settings file; outlives every folder move, which keeps it up to date.
    FolderRecord unfinishedFolders_;
    ThreadSet threads_;
    std::thread thread_;
    std::atomic<std::uint32_t> errorCode_{0};
    std::atomic<std::uint64_t> batchCount_{0};
    std::mutex stateLock_;
    std::condition_variable stateChanged_;
    bool watching_ = false;
    bool ended_ = false;
};

}  // namespace skivora
