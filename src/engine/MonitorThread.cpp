#include "engine/MonitorThread.h"

#include <memory>

#include "engine/MoveFileThread.h"
#include "engine/MoveFolder.h"
#include "engine/ReportText.h"
#include "engine/SettleQueue.h"
#include "engine/TidyDesktop.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Staging.h"
#include "platform/System.h"

namespace skivora {

namespace {

// Items that no thread could take stay on the Desktop; the log says so, one line for
// each, as their batch's own entry would.
void ReportRefusedItems(const EngineContext& context, const std::vector<Candidate>& items,
                        platform::ErrorCode error) {
    if (items.empty()) {
        return;
    }
    const auto settings = context.Settings.Snapshot();
    WideStringList report{TFileMove::Header(static_cast<std::int32_t>(items.size()))};
    const std::u16string desktop = context.DesktopPath(settings->DesktopFolder);
    for (const Candidate& item : items) {
        const bool folder = platform::FolderExists(desktop + item.DesktopName);
        // A folder is not taken at all while folders are not moved.
        if (folder && !settings->MoveFolder) {
            continue;
        }
        report.push_back((folder ? u"Folder: " : u"File: ") + Printable(item.Name) +
                         u" not moved. Error code: " + Decimal(error));
    }
    context.Settings.Logger->Add(JoinLines(report));
}

void ReportRefusedBatch(const EngineContext& context, platform::ChangeBatch batch,
                        platform::ErrorCode error) {
    TFileMove move(context, std::move(batch));
    move.TakeCandidates(*context.Settings.Snapshot());
    ReportRefusedItems(context, move.FileList, error);
}

}  // namespace

TFileMonitor::TFileMonitor(TOptions& settings, NotePrompt* prompt,
                           platform::SettleTimes settleTimes)
    : Settings(settings),
      prompt_(prompt),
      settleTimes_(settleTimes),
      recent_(settings.SettingsPath()),
      unfinishedFolders_(settings.SettingsPath()) {
    recent_.Load();
}

TFileMonitor::~TFileMonitor() {
    Stop();
}

void TFileMonitor::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Execute(); });
    }
}

void TFileMonitor::Stop() {
    stop_.Raise();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Items still settling stay on the Desktop; none is handed on after this.
    if (settle_) {
        settle_->Stop();
    }
    threads_.JoinAll();
}

std::u16string TFileMonitor::ReturnDesktop(SettleQueue*& settle) {
    bool watching = false;
    {
        std::lock_guard guard(stateLock_);
        watching = watching_;
    }
    // Once the watcher is up the queue is told, so that it does not take the returned
    // items again; before that nothing takes them anyway.
    settle = watching ? settle_.get() : nullptr;
    const std::shared_ptr<const platform::FolderPin> pin = CurrentDesktop();
    return watching && pin ? pin->Path() : Settings.Snapshot()->DesktopFolder;
}

ReturnListener* TFileMonitor::ReturnsTo(SettleQueue* settle) {
    if (settle != nullptr) {
        return settle;
    }
    std::lock_guard guard(stateLock_);
    return watching_ ? &returning_ : nullptr;
}

void TFileMonitor::UndoLastMove() {
    threads_.Spawn([this] {
        std::lock_guard returning(returningLock_);
        const std::vector<MovedItem> items = lastMoves_.Take();
        if (items.empty()) {
            return;
        }
        SettleQueue* settle = nullptr;
        const std::u16string desktop = ReturnDesktop(settle);
        std::vector<MovedItem> movedBack;
        const WideStringList report = UndoBatch(items, desktop, ReturnsTo(settle), &movedBack);
        // What is back on the Desktop is no longer in the target to be found.
        for (const MovedItem& item : movedBack) {
            recent_.Forget(item);
        }
        Settings.Logger->Add(JoinLines(report));
    });
}

std::vector<TFileMonitor::RecentItem> TFileMonitor::RecentlyMoved() const {
    const std::u16string target = Settings.Snapshot()->DestinationFolder;
    std::vector<RecentItem> items;
    for (MovedItem& item : recent_.Items()) {
        const bool gone = !DirectlyIn(item.TargetPath, target) || !InTargetAsArrived(item);
        items.push_back({std::move(item), gone});
    }
    return items;
}

void TFileMonitor::PutBack(const MovedItem& item) {
    threads_.Spawn([this, item] {
        std::lock_guard returning(returningLock_);
        // The list's own copy, as it was recorded, whatever the caller kept.
        const std::optional<MovedItem> listed = recent_.Find(item);
        if (!listed) {
            return;
        }
        SettleQueue* settle = nullptr;
        const std::u16string desktop = ReturnDesktop(settle);
        bool movedBack = false;
        const WideStringList report = PutBackItem(
            *listed, desktop, Settings.Snapshot()->DestinationFolder, ReturnsTo(settle), movedBack);
        if (movedBack) {
            lastMoves_.MarkMovedBack(*listed);
            recent_.Forget(*listed);
        }
        Settings.Logger->Add(JoinLines(report));
    });
}

EngineContext TFileMonitor::JobContext() {
    EngineContext context{Settings, threads_, stop_, prompt_};
    context.DesktopPin = CurrentDesktop();
    context.LastMoves = &lastMoves_;
    context.Notice = notice_;
    context.UnfinishedFolders = &unfinishedFolders_;
    context.Recent = &recent_;
    context.Returning = &returning_;
    return context;
}

std::unordered_set<std::u16string> TFileMonitor::WaitingNames() {
    SettleQueue* settle = nullptr;
    ReturnDesktop(settle);
    return settle != nullptr ? settle->Waiting() : std::unordered_set<std::u16string>();
}

std::size_t TFileMonitor::CountTidy() {
    const EngineContext context = JobContext();
    if (context.DesktopPin == nullptr) {
        return 0;
    }
    return TidyCandidates(context, *Settings.Snapshot(), WaitingNames()).size();
}

bool TFileMonitor::TidyNow() {
    // Folders would wait for the pause to end while the files went at once.
    if (Settings.Paused.Paused() || CurrentDesktop() == nullptr || tidying_.exchange(true)) {
        return false;
    }
    threads_.Spawn(
        [this] {
            EngineContext context = JobContext();
            // Whatever it takes, folders and all, is undone as one batch.
            context.Group = std::make_shared<MoveGroup>();
            if (context.DesktopPin != nullptr) {
                const auto settings = Settings.Snapshot();
                TFileMove move(context, TidyCandidates(context, *settings, WaitingNames()));
                move.LeaveInUse = true;
                move.MoveSettled();
            }
            tidying_ = false;
        },
        [this](platform::ErrorCode) { tidying_ = false; });
    return true;
}

bool TFileMonitor::WaitWatching(std::chrono::milliseconds deadline) {
    std::unique_lock guard(stateLock_);
    return stateChanged_.wait_for(guard, deadline, [this] { return watching_ || ended_; });
}

std::shared_ptr<const platform::FolderPin> TFileMonitor::CurrentDesktop() {
    std::lock_guard guard(stateLock_);
    return desktop_;
}

platform::ErrorCode TFileMonitor::WatchDesktop(const std::u16string& desktop,
                                               platform::FolderWatch& watch) {
    auto pin = std::make_shared<platform::FolderPin>();
    platform::ErrorCode error = pin->Open(desktop);
    // xdg-user-dirs names the home folder as the Desktop when the user has none; taking
    // every new item out of the home folder would empty it of the user's dot-files.
    if (error == 0 && platform::SameFolder(pin->Path(), platform::HomePath())) {
        error = platform::NotFoundError;
    }
    if (error == 0) {
        error = watch.Open(desktop);
    }
    // The watch and the pin must be one folder, or the items seen would be taken from
    // another; a swap in between reads as a Desktop that is gone.
    if (error == 0 && !platform::SameFolder(desktop, pin->Path())) {
        error = platform::NotFoundError;
    }
    if (error == 0) {
        std::lock_guard guard(stateLock_);
        desktop_ = std::move(pin);
    }
    return error;
}

bool TFileMonitor::ResumeWatch(const std::u16string& desktop,
                               std::unique_ptr<platform::FolderWatch>& watch,
                               EngineContext& context) {
    // Let go of the old folder while waiting: Windows keeps a removed folder that is
    // held open, and no new one can take its name until the last handle is closed.
    // Nothing that waited in it is taken any more, so no job needs the pin; a job that
    // runs keeps its own.
    watch.reset();
    if (settle_) {
        settle_->Restart();
    }
    context.DesktopPin = nullptr;
    {
        std::lock_guard guard(stateLock_);
        desktop_ = nullptr;
    }
    for (;;) {
        if (!platform::AwaitFolder(desktop, stop_)) {
            return false;
        }
        watch = std::make_unique<platform::FolderWatch>();
        const platform::ErrorCode error = WatchDesktop(desktop, *watch);
        if (error == 0) {
            break;
        }
        // Gone again at once: waited for again. A folder that stands there and still
        // cannot be watched (the home folder, no access) ends the watcher as at the start.
        if (error != platform::NotFoundError || platform::FolderExists(desktop)) {
            errorCode_ = static_cast<std::uint32_t>(error);
            Settings.Logger->Add(u"Can not open Desktop Folder for monitoring. Error code: " +
                                 Decimal(error));
            return false;
        }
    }
    context.DesktopPin = CurrentDesktop();
    // What the new Desktop holds is not new, as at the start; what waited in the old one
    // went with it.
    if (settle_) {
        settle_->Restart();
    }
    errorCode_ = 0;
    Settings.Logger->Add(u"Desktop Folder monitoring resumed.");
    return true;
}

void TFileMonitor::Execute() {
    platform::NameThisThread(u"Desktop Files Monitor");
    // A folder copy cut short by a crash left its unfinished staging folder in the target.
    if (const platform::ErrorCode left =
            platform::RemoveStagingDebris(Settings.Snapshot()->DestinationFolder)) {
        Settings.Logger->Add(u"Unfinished copy in the target folder not removed. Error code: " +
                             Decimal(left));
    }
    const std::u16string desktop = Settings.Snapshot()->DesktopFolder;

    auto watch = std::make_unique<platform::FolderWatch>();
    const platform::ErrorCode opened = WatchDesktop(desktop, *watch);
    // Made once the watch is in place, so that what the queue finds on the Desktop is
    // what was there before: anything later comes as a change.
    EngineContext context = JobContext();
    if (opened == 0 && settleTimes_.Period > 0) {
        settle_ = std::make_unique<SettleQueue>(
            settleTimes_, desktop,
            [this, context](std::vector<Candidate> items) mutable {
                // Settled items that turn out to be in use go back to the queue; they are
                // taken from the Desktop pinned now, which may be one made anew.
                context.Settle = settle_.get();
                context.DesktopPin = CurrentDesktop();
                auto shared = std::make_shared<std::vector<Candidate>>(std::move(items));
                threads_.Spawn(
                    [context, shared] { TFileMove(context, std::move(*shared)).MoveSettled(); },
                    [context, shared](platform::ErrorCode error) {
                        ReportRefusedItems(context, *shared, error);
                    });
            },
            &Settings.Paused);
        if (settle_->Started()) {
            context.Settle = settle_.get();
        } else {
            settle_.reset();
        }
    }
    if (opened != 0) {
        errorCode_ = static_cast<std::uint32_t>(opened);
        Settings.Logger->Add(u"Can not open Desktop Folder for monitoring. Error code: " +
                             Decimal(opened));
    } else {
        {
            std::lock_guard guard(stateLock_);
            watching_ = true;
        }
        stateChanged_.notify_all();
        // Once watched, so that the names given back are seen as the program's own.
        TakeUpUnfinishedFolders(context);
    }

    while (errorCode_ == 0) {
        platform::ChangeBatch batch;
        platform::ErrorCode error = 0;
        const auto result = watch->Read(batch, error, stop_);
        const auto seen = SettleQueue::Clock::now();
        if (result == platform::FolderWatch::Result::Stopped) {
            break;
        }
        if (result == platform::FolderWatch::Result::Failed) {
            errorCode_ = static_cast<std::uint32_t>(error);
            Settings.Logger->Add(u"Read directory change error. Error code: " + Decimal(error));
            // A Desktop that went (a sync tool or a restore removes it and makes it
            // again) is watched again once it is back.
            if (error == platform::NotFoundError && ResumeWatch(desktop, watch, context)) {
                continue;
            }
            break;
        }
        // Counted after the pause is read, so that a caller who sees the count move
        // knows which way the batch went.
        const bool paused = Settings.Paused;
        ++batchCount_;
        if (result == platform::FolderWatch::Result::Overflow) {
            if (!paused) {
                Settings.Logger->Add(u"Byte return error. Error code: " + Decimal(error));
            }
            if (!settle_) {
                continue;
            }
            // What came while the news was lost is found on the Desktop itself, and is
            // taken in as if it had just been created, by the same rules.
            // Each record is chained to the one before by its offset, kept here: looking
            // for the batch's end anew for each would cost the square of what came.
            batch.clear();
            std::size_t last = std::string::npos;
            for (const SettleQueue::Arrival& arrival : settle_->Resync()) {
                if (arrival.OldName.empty()) {
                    last = platform::AppendChangeRecordAfter(batch, last, platform::ActionAdded,
                                                             arrival.Name);
                } else {
                    last = platform::AppendChangeRecordAfter(
                        batch, last, platform::ActionRenamedOldName, arrival.OldName);
                    last = platform::AppendChangeRecordAfter(
                        batch, last, platform::ActionRenamedNewName, arrival.Name);
                }
            }
        }
        if (settle_) {
            // Taken in here, in the order the system reported it, so that the queue's
            // account of names that come and go is never out of order; it only decodes
            // the batch and looks at its new items, and nothing moves on this thread.
            // While paused nothing is taken, but the account still hears what came and
            // went: a document opened meanwhile is locked when the pause ends.
            TFileMove move(context, std::move(batch));
            move.TakeCandidates(*Settings.Snapshot());
            if (paused) {
                move.FileList.clear();
            }
            if (!move.FileList.empty() || !move.Changes.empty()) {
                settle_->Take(move.Changes, std::move(move.FileList), seen);
            }
            continue;
        }
        if (paused) {
            continue;
        }
        // Shared with the refusal, which reports the batch's items when no thread can
        // take it.
        auto shared = std::make_shared<platform::ChangeBatch>(std::move(batch));
        threads_.Spawn([context, shared] { TFileMove(context, std::move(*shared)).Execute(); },
                       [context, shared](platform::ErrorCode error) {
                           ReportRefusedBatch(context, std::move(*shared), error);
                       });
    }

    {
        std::lock_guard guard(stateLock_);
        ended_ = true;
    }
    stateChanged_.notify_all();
}

}  // namespace skivora
