#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/FolderRecord.h"
#include "engine/LastBatch.h"
#include "engine/MoveNotice.h"
#include "engine/NotePrompt.h"
#include "engine/RecentMoves.h"
#include "engine/ReturningNames.h"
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

    // A listed move, and whether its item is gone: no longer in the target folder as it
    // arrived (written, replaced, removed or renamed since, or in a folder that is no
    // longer the target), so that it cannot be put back.
    struct RecentItem {
        MovedItem Item;
        bool Gone = false;
    };
    // The last moves, newest first, each looked at now (one look at each).
    std::vector<RecentItem> RecentlyMoved() const;
    // Moves a listed item back onto the Desktop as undo would, on a thread of the
    // engine's own, and writes its report to the log. Once back, it leaves the list and
    // the last batch's undo passes over it. An item no longer listed (put back or undone
    // meanwhile) is left alone without a word.
    void PutBack(const MovedItem& item);

    // How many of the Desktop's items a tidy would take now, for the question before it:
    // a file found in use then stays. 0 while the Desktop is not watched.
    std::size_t CountTidy();
    // Takes the Desktop's items that the rules would take had they just come (see
    // TidyCandidates) as one batch, with its note, clashes, report and undo as any
    // batch's; folders follow once quiet, and undo takes them back with the rest. It
    // runs on a thread of the engine's own; false, and nothing done, while paused, when a
    // tidy runs already, or while the Desktop is not watched.
    bool TidyNow();
    // From TidyNow until its batch's report is written.
    bool Tidying() const { return tidying_.load(); }
    // The names that the settle queue holds, once watched: news taken, no move yet.
    std::unordered_set<std::u16string> WaitingNames();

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
    // What every job of the engine is given, for the Desktop pinned now.
    EngineContext JobContext();
    // The Desktop that items go back to, and the settle queue to tell, once watched.
    std::u16string ReturnDesktop(SettleQueue*& settle);
    // Who is told of the items going back: the settle queue, else the names that the
    // batches pass over; none before the Desktop is watched, as nothing takes them then.
    ReturnListener* ReturnsTo(SettleQueue* settle);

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
    // Beside the settings file, read at construction.
    RecentMoves recent_;
    // The items coming back where no settle queue hears of them.
    ReturningNames returning_;
    // One undo or put back at a time, so that neither tries an item the other took.
    std::mutex returningLock_;
    std::atomic<bool> tidying_{false};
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
