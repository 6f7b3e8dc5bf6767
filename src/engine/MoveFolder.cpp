#include "engine/MoveFolder.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "engine/FolderRecord.h"
#include "engine/LastBatch.h"
#include "engine/MoveNotice.h"
#include "engine/QuietWait.h"
#include "engine/RecentMoves.h"
#include "engine/ReportText.h"
#include "engine/TargetGuard.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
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
        // Decided once, as the folder is taken; the target itself may still change
        // while it waits.
        const SortMatcher sorter(settings->SortRules);
        if (const std::u16string* subfolder = sorter.SubfolderFor(name_, true)) {
            subfolder_ = *subfolder;
        }
        if (const platform::ErrorCode error = PrepareFolder(*settings); error != 0) {
            Finish(error);
            return;
        }
        const std::u16string folder = FolderIn(*settings);
        const std::u16string targetPath = folder + name_;
        if (settings->RenameFolder && platform::FolderExists(targetPath)) {
            const std::u16string asidePath = AsidePath(folder, name_);
            const platform::ErrorCode error = platform::ShellMove(targetPath, asidePath, true);
            if (error == 0) {
                report_.push_back(u"Folder: " + Printable(targetPath) + u" renamed to: " +
                                  Printable(asidePath));
            } else {
                report_.push_back(u"Folder: " + Printable(targetPath) +
                                  u" not renamed. Error code: " + Decimal(error));
            }
        }
        parkingName_ =
            std::u16string(ParkingPrefix) + Decimal(platform::TickCount()) + u"_" + name_;
        Remember();
        WaitForQuiet();
    }

    std::int32_t Delay() override { return context_.Settings.Snapshot()->MoveFolderDelay; }

    void Quiet() override {
        if (context_.Stop.IsRaised()) {
            Finish(StoppedCode());
            return;
        }
        if (context_.Settings.Paused.Holds()) {
            // The pause began after the wait let it go: it waits again, and is held there.
            WaitForQuiet();
            return;
        }
        const auto settings = context_.Settings.Snapshot();
        if (Refused(*settings)) {
            return;
        }
        // A link may have taken the subfolder's name while the folder waited.
        if (const platform::ErrorCode error = PrepareFolder(*settings); error != 0) {
            Finish(error);
            return;
        }
        platform::ErrorCode leftBehind = 0;
        movedTo_ = FolderIn(*settings) + name_;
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
            // What stayed is no longer the folder, only part of it: it keeps that name.
            parked_ = false;
            report_.push_back(MovedLine());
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

    // The folder that receives it: the target, or the subfolder a rule gave it.
    std::u16string FolderIn(const TransferSettings& settings) const {
        return subfolder_.empty()
                   ? settings.DestinationFolder
                   : settings.DestinationFolder + subfolder_ + platform::PathDelimiter;
    }

    platform::ErrorCode PrepareFolder(const TransferSettings& settings) const {
        return subfolder_.empty() ? 0 : PrepareSubfolder(FolderIn(settings), desktop_);
    }

    std::u16string MovedLine() const {
        return u"Folder: " + Printable(name_) + u" moved" +
               (subfolder_.empty() ? u"" : u" to " + Printable(subfolder_));
    }

    void WaitForQuiet() {
        const platform::ErrorCode error = context_.Threads.Folders().Add(
            shared_from_this(), parked_ ? ParkingPath() : DesktopPath(), context_.Stop,
            &context_.Settings.Paused);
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
    // it where it was; when that name is taken, the report says where it is. Only the
    // name changes, nothing is opened: a file held open inside, or no file handle left,
    // does not keep it parked.
    void Unpark() {
        if (!parked_) {
            return;
        }
        const platform::ErrorCode error = platform::RenameItem(ParkingPath(), DesktopPath());
        if (error == 0) {
            parked_ = false;
        } else {
            report_.push_back(
                u"Folder: " +
                Printable(context_.Settings.Snapshot()->DesktopFolder + parkingName_) +
                u" not renamed. Error code: " + Decimal(error));
        }
    }

    // A folder's move is a batch of its own for undo and for the notice, unless it was
    // handed on by a batch whose moves undo takes back together (a tidy's).
    // Undo is offered before the notice tells of the move, so that the notice's reader
    // can already take it back.
    void RecordMove() {
        if (context_.LastMoves != nullptr || context_.Recent != nullptr) {
            if (auto arrived = platform::LookAtItem(movedTo_)) {
                std::vector<MovedItem> moved{{name_, desktopName_, movedTo_, *arrived, {}, false}};
                if (context_.Recent != nullptr) {
                    context_.Recent->Add(moved);
                }
                if (context_.LastMoves != nullptr) {
                    context_.LastMoves->Record(std::move(moved), context_.Group.get());
                }
            }
        }
        if (context_.Notice != nullptr) {
            const auto settings = context_.Settings.Snapshot();
            if (settings->NotifyAfterMove) {
                context_.Notice->Moved(1, settings->DestinationFolder);
            }
        }
    }

    void Finish(platform::ErrorCode result) {
        if (result == 0) {
            parked_ = false;
            report_.push_back(MovedLine());
            RecordMove();
        } else {
            // However the move failed, the folder goes back under its own name. The
            // watcher sees that rename come from a parking name and takes it for the
            // program's own, not for an arrival, so the folder is not tried again and
            // again even with renamed items moved.
            report_.push_back(u"Folder: " + Printable(name_) + u" not moved. Error code: " +
                              Decimal(result));
            stopped_ = result == StoppedCode();
            Unpark();
        }
        Write();
    }

    // Kept in the record from the moment the folder is taken, with the parking name it
    // will get, so that a kill at any later moment leaves the next start what it needs
    // to give the name back and to take the folder up again.
    void Remember() {
        if (context_.UnfinishedFolders == nullptr) {
            return;
        }
        if (const auto seen = platform::LookAtItem(DesktopPath()); seen && seen->Folder) {
            recorded_ =
                FolderRecord::Folder{seen->Device, seen->Identity, desktopName_, parkingName_};
            if (!context_.UnfinishedFolders->Add(*recorded_)) {
                recorded_.reset();
            }
        }
    }

    // The run's end. A folder still parked (its name was taken) stays in the record, so
    // that a later start gives its name back once it is free; so does one that the
    // program's stop cut short, so that the next start takes it up again.
    void Write() {
        context_.Settings.Logger->Add(JoinLines(report_));
        if (recorded_ && !parked_ && !stopped_) {
            context_.UnfinishedFolders->Remove(*recorded_);
        }
    }

    // Where the folder went, once its move was tried.
    std::u16string movedTo_;
    EngineContext context_;
    const std::u16string name_;
    const std::u16string desktopName_;
    std::u16string desktop_;
    std::u16string parkingName_;
    // The subfolder of the target that a rule gave it, or empty.
    std::u16string subfolder_;
    bool parked_ = false;
    bool stopped_ = false;
    // The folder as the record keeps it, when it does.
    std::optional<FolderRecord::Folder> recorded_;
    WideStringList report_;
};

}  // namespace

TMoveDirectory::TMoveDirectory(EngineContext context, std::u16string name,
                               std::u16string desktopName)
    : FolderName(std::move(name)), context_(context), desktopName_(std::move(desktopName)) {}

void TMoveDirectory::Execute() {
    std::make_shared<FolderRun>(context_, FolderName, desktopName_)->Start();
}

void TakeUpUnfinishedFolders(const EngineContext& context) {
    FolderRecord* record = context.UnfinishedFolders;
    if (record == nullptr) {
        return;
    }
    const auto settings = context.Settings.Snapshot();
    const std::u16string desktop = context.DesktopPath(settings->DesktopFolder);
    for (const FolderRecord::Folder& folder : record->Load()) {
        // The very folder that was taken, wherever its name went since: another that took
        // the name is not this program's to touch.
        const auto isRecorded = [&](const std::u16string& name) {
            const auto seen = platform::LookAtItem(desktop + name);
            return seen && seen->Folder && seen->Device == folder.Device &&
                   seen->Identity == folder.Identity;
        };
        const std::u16string parkingPath = Printable(settings->DesktopFolder + folder.ParkingName);
        WideStringList report;
        if (isRecorded(folder.ParkingName)) {
            // Seen by the watcher as a rename from a parking name, which is no arrival.
            const platform::ErrorCode error =
                platform::RenameItem(desktop + folder.ParkingName, desktop + folder.DesktopName);
            if (error != 0) {
                // It stays recorded, and a later start tries again.
                context.Settings.Logger->Add(JoinLines(
                    {u"Folder: " + parkingPath + u" not renamed. Error code: " + Decimal(error)}));
                continue;
            }
            report.push_back(u"Folder: " + parkingPath + u" renamed to: " +
                             Printable(settings->DesktopFolder + folder.DesktopName));
        } else if (!isRecorded(folder.DesktopName)) {
            record->Remove(folder);
            continue;
        }
        if (!settings->MoveFolder) {
            record->Remove(folder);
        } else {
            const std::u16string name = platform::LowerCase(folder.DesktopName);
            report.push_back(u"Folder: " + Printable(name) + u" movement initialized");
            // Written before the run starts, whose own entry then follows it.
            context.Settings.Logger->Add(JoinLines(std::exchange(report, {})));
            // Its run records it again, under its new parking name.
            context.Threads.Spawn(
                [context, name, desktopName = folder.DesktopName] {
                    TMoveDirectory(context, name, desktopName).Execute();
                },
                [context, name](platform::ErrorCode error) {
                    context.Settings.Logger->Add(
                        JoinLines({u"Folder: " + Printable(name) + u" not moved. Error code: " +
                                   Decimal(error)}));
                });
        }
        if (!report.empty()) {
            context.Settings.Logger->Add(JoinLines(report));
        }
    }
}

}  // namespace skivora
