#include "engine/MoveFolder.h"

#include <cerrno>
#include <memory>

#include "engine/LastBatch.h"
#include "engine/MoveNotice.h"
#include "engine/QuietWait.h"
#include "engine/ReportText.h"
#include "engine/TargetGuard.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Transfer.h"

namespace skivora {

namespace {

// One folder's run from its quiet wait to its log entry. It lives as long as someone
// holds it: the wait while the folder is waiting, the job while it is tried.
class FolderRun : public QuietWait::Waiter, public std::enable_shared_from_this<FolderRun> {
public:
    FolderRun(EngineContext context, std::u16string name, std::u16string desktopName)
        : context_(std::move(context)),
          name_(std::move(name)),
          desktopName_(std::move(desktopName)) {}

    void Start() {
        const auto settings = context_.Settings.Snapshot();
        desktop_ = context_.DesktopPath(settings->DesktopFolder);
        if (Refused(*settings)) {
            return;
        }
        const std::u16string targetPath = settings->DestinationFolder + name_;
        if (settings->RenameFolder && platform::FolderExists(targetPath)) {
            const std::u16string asidePath = AsidePath(settings->DestinationFolder, name_);
            const platform::ErrorCode error = platform::ShellMove(targetPath, asidePath, true);
            if (error == 0) {
                report_.push_back(u"Folder: " + Printable(targetPath) + u" renamed to: " +
                                  Printable(asidePath));
            } else {
                report_.push_back(u"Folder: " + Printable(targetPath) +
                                  u" not renamed. Error code: " + Decimal(error));
            }
        }
        parkingName_ = u"~dtrename" + Decimal(platform::TickCount()) + u"_" + name_;
        WaitForQuiet();
    }

    std::int32_t Delay() override { return context_.Settings.Snapshot()->MoveFolderDelay; }

    void Quiet() override {
        if (context_.Stop.IsRaised()) {
            Finish(StoppedCode());
            return;
        }
        const auto settings = context_.Settings.Snapshot();
        if (Refused(*settings)) {
            return;
        }
        platform::ErrorCode leftBehind = 0;
        movedTo_ = settings->DestinationFolder + name_;
        platform::ErrorCode error = 0;
        if (!parked_) {
            // Parked and moved on with one look for files in use, which holds them until
            // the move is done.
            bool parked = false;
            error =
                platform::ParkAndMove(DesktopPath(), ParkingPath(), movedTo_, parked, &leftBehind);
            parked_ = parked;
            // Not parked, in use: a program still holds a file inside, so the folder waits
            // again. Any other failure will not mend by waiting: a folder renamed or
            // removed on the Desktop is not coming back under this name, and a parking
            // name too long for the file system stays too long.
            if (!parked_ && error == platform::InUseError) {
                WaitForQuiet();
                return;
            }
            if (!parked_ && error != 0) {
                Finish(error);
                return;
            }
        } else {
            error = platform::ShellMove(ParkingPath(), movedTo_, false, &leftBehind);
        }
        if (error == platform::InUseError) {
            // Something inside changed during a copy to another file system, so the
            // folder was not quiet after all; the copy left nothing, and the folder waits
            // again under its parking name.
            WaitForQuiet();
            return;
        }
        if (error == 0 && leftBehind != 0) {
            report_.push_back(u"Folder: " + Printable(name_) + u" moved");
            RecordMove();
            report_.push_back(u"Folder: " + Printable(settings->DesktopFolder + parkingName_) +
                              u" not deleted. Error code: " + Decimal(leftBehind));
            Write();
            return;
        }
        Finish(error);
    }

    void Ended(platform::ErrorCode error) override { Finish(error); }

private:
    std::u16string DesktopPath() const { return desktop_ + desktopName_; }
    std::u16string ParkingPath() const { return desktop_ + parkingName_; }

    void WaitForQuiet() {
        const platform::ErrorCode error = context_.Threads.Folders().Add(
            shared_from_this(), parked_ ? ParkingPath() : DesktopPath(), context_.Stop);
        if (error != 0) {
            Finish(error);
        }
    }

    // A target that may not be used now ends the run with the line that says why; the
    // folder stays on the Desktop under its own name.
    bool Refused(const TransferSettings& settings) {
        std::u16string refusal = RefuseTarget(settings, desktop_);
        if (refusal.empty()) {
            return false;
        }
        Unpark();
        report_.push_back(std::move(refusal));
        Write();
        return true;
    }

    // A parked folder that is not moved gets its own name back, so that the user finds
    // it where it was.
    void Unpark() {
        if (!parked_) {
            return;
        }
        const platform::ErrorCode error = platform::ShellMove(ParkingPath(), DesktopPath(), true);
        if (error == 0) {
            parked_ = false;
        } else {
            report_.push_back(
                u"Folder: " +
                Printable(context_.Settings.Snapshot()->DesktopFolder + parkingName_) +
                u" not renamed. Error code: " + Decimal(error));
        }
    }

    // A folder's move is a batch of its own for undo and for the notice.
    void RecordMove() {
        if (context_.Notice != nullptr) {
            const auto settings = context_.Settings.Snapshot();
            if (settings->NotifyAfterMove) {
                context_.Notice->Moved(1, settings->DestinationFolder);
            }
        }
        if (context_.LastMoves == nullptr) {
            return;
        }
        if (auto arrived = platform::LookAtItem(movedTo_)) {
            context_.LastMoves->Record({{name_, desktopName_, movedTo_, *arrived, {}}});
        }
    }

    void Finish(platform::ErrorCode result) {
        if (result == 0) {
            report_.push_back(u"Folder: " + Printable(name_) + u" moved");
            RecordMove();
        } else {
            // Stopped, it goes back under its own name. Any other failure of the final
            // move leaves it parked: back under its own name it would read as a renamed
            // item, and with renamed items moved it would be tried again and again.
            if (result == StoppedCode()) {
                Unpark();
            }
            report_.push_back(u"Folder: " + Printable(name_) + u" not moved. Error code: " +
                              Decimal(result));
        }
        Write();
    }

    void Write() { context_.Settings.Logger->Add(JoinLines(report_)); }

    // Where the folder went, once its move was tried.
    std::u16string movedTo_;
    EngineContext context_;
    const std::u16string name_;
    const std::u16string desktopName_;
    std::u16string desktop_;
    std::u16string parkingName_;
    bool parked_ = false;
    WideStringList report_;
};

}  // namespace

TMoveDirectory::TMoveDirectory(EngineContext context, std::u16string name,
                               std::u16string desktopName)
    : FolderName(std::move(name)), context_(context), desktopName_(std::move(desktopName)) {}

void TMoveDirectory::Execute() {
    std::make_shared<FolderRun>(context_, FolderName, desktopName_)->Start();
}

}  // namespace skivora
