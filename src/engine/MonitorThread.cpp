#include "engine/MonitorThread.h"

#include <cerrno>

#include "engine/MoveFileThread.h"
#include "engine/ReportText.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace skivora {

TFileMonitor::TFileMonitor(TOptions& settings, NotePrompt* prompt)
    : Settings(settings), prompt_(prompt) {}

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
    threads_.JoinAll();
}

bool TFileMonitor::WaitWatching(std::chrono::milliseconds deadline) {
    std::unique_lock guard(stateLock_);
    return stateChanged_.wait_for(guard, deadline, [this] { return watching_ || ended_; });
}

void TFileMonitor::Execute() {
    platform::NameThisThread(u"Desktop Files Monitor");
    const std::u16string desktop = Settings.Snapshot()->DesktopFolder;

    platform::FolderWatch watch;
    platform::ErrorCode error = desktop_.Open(desktop);
    // xdg-user-dirs names the home folder as the Desktop when the user has none; taking
    // every new item out of the home folder would empty it of the user's dot-files.
    if (error == 0 && platform::SameFolder(desktop_.Path(), platform::HomePath())) {
        error = ENOENT;
    }
    if (error == 0) {
        error = watch.Open(desktop);
    }
    // The watch and the pin must be one folder, or the items seen would be taken from
    // another; a swap in between reads as a Desktop that is gone.
    if (error == 0 && !platform::SameFolder(desktop, desktop_.Path())) {
        error = ENOENT;
    }
    if (error != 0) {
        errorCode_ = static_cast<std::uint32_t>(error);
        Settings.Logger->Add(u"Can not open Desktop Folder for monitoring. Error code: " +
                             Decimal(error));
    } else {
        {
            std::lock_guard guard(stateLock_);
            watching_ = true;
        }
        stateChanged_.notify_all();
    }

    const EngineContext context{Settings, threads_, stop_, prompt_, desktop_.Path()};
    while (errorCode_ == 0) {
        platform::ChangeBatch batch;
        const auto result = watch.Read(batch, error, stop_);
        if (result == platform::FolderWatch::Result::Stopped) {
            break;
        }
        if (result == platform::FolderWatch::Result::Failed) {
            errorCode_ = static_cast<std::uint32_t>(error);
            Settings.Logger->Add(u"Read directory change error. Error code: " + Decimal(error));
            break;
        }
        // Counted after the pause is read, so that a caller who sees the count move
        // knows which way the batch went.
        const bool paused = Settings.Paused;
        ++batchCount_;
        if (paused) {
            continue;
        }
        if (result == platform::FolderWatch::Result::Overflow) {
            Settings.Logger->Add(u"Byte return error. Error code: " + Decimal(error));
            continue;
        }
        threads_.Spawn([context, batch = std::move(batch)]() mutable {
            TFileMove(context, std::move(batch)).Execute();
        });
    }

    {
        std::lock_guard guard(stateLock_);
        ended_ = true;
    }
    stateChanged_.notify_all();
}

}  // namespace skivora
