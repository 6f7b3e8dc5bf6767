#include "engine/MoveFileThread.h"

#include <cerrno>
#include <cstring>

#include "engine/ApplicationNames.h"
#include "engine/FolderRecord.h"
#include "engine/MoveFolder.h"
#include "engine/MoveNotice.h"
#include "engine/RecentMoves.h"
#include "engine/ReportText.h"
#include "engine/ReturningNames.h"
#include "engine/SettleQueue.h"
#include "engine/TargetGuard.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Transfer.h"

namespace skivora {

namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "*" and the extension: from the last "." when no "\" or ":" follows it.
std::u16string ExtensionKey(const std::u16string& name) {
    const std::size_t last = name.find_last_of(u".\\:");
    if (last != std::u16string::npos && name[last] == u'.') {
        return u"*" + name.substr(last);
    }
    return u"*";
}

// The patterns in the form they are compared in, made once per batch rather than once
// per record: lower case, and file-name patterns without their last two characters.
struct Patterns {
    explicit Patterns(const TransferSettings& settings) {
        for (const std::u16string& pattern : settings.ExcludedExt) {
            if (!pattern.empty()) {
                Extensions.push_back(platform::LowerCase(pattern));
            }
        }
        for (const std::u16string& pattern : settings.ExcludedFiles) {
            // Written as a name and ".*"; whatever the last two characters are, they go.
            if (pattern.size() > 2) {
                Names.push_back(platform::LowerCase(pattern).substr(0, pattern.size() - 2));
            }
        }
    }

    bool Exclude(const std::u16string& name) const {
        const std::u16string key = ExtensionKey(name);
        for (const std::u16string& pattern : Extensions) {
            if (StartsWith(key, pattern)) {
                return true;
            }
        }
        for (const std::u16string& stem : Names) {
            if (StartsWith(name, stem)) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::u16string> Extensions;
    std::vector<std::u16string> Names;
};

// A browser or a download tool writes under a hidden or a partial name and gives the
// file its own name when it is complete: that rename is the file's arrival, whatever the
// user chose for renamed items.
bool FinishesADownload(const std::u16string& oldName) {
    return !oldName.empty() &&
           (platform::IsHiddenName(oldName) || IsPartialName(platform::LowerCase(oldName)));
}

}  // namespace

TFileMove::TFileMove(EngineContext context, platform::ChangeBatch buffer)
    : context_(context), Buffer(std::move(buffer)) {}

void TFileMove::TakeCandidates(const TransferSettings& settings) {
    const Patterns patterns(settings);
    // The old name of a rename, which comes in the record just before its new name.
    std::u16string oldName;
    std::size_t offset = 0;
    while (offset + sizeof(platform::ChangeRecordHeader) <= Buffer.size()) {
        platform::ChangeRecordHeader header;
        std::memcpy(&header, Buffer.data() + offset, sizeof header);
        const std::size_t units = header.FileNameLength / 2;
        const std::size_t nameStart = offset + sizeof header;
        if (nameStart + units * 2 > Buffer.size()) {
            break;
        }
        if (header.Action == platform::ActionRenamedOldName ||
            header.Action == platform::ActionRemoved) {
            std::u16string recorded(units, u'\0');
            std::memcpy(recorded.data(), Buffer.data() + nameStart, units * 2);
            if (header.Action == platform::ActionRenamedOldName) {
                oldName = recorded;
            }
            Changes.push_back({std::move(recorded), NameChange::Went});
        } else if (header.Action == platform::ActionAdded ||
                   header.Action == platform::ActionRenamedNewName) {
            std::u16string recorded(units, u'\0');
            std::memcpy(recorded.data(), Buffer.data() + nameStart, units * 2);
            Changes.push_back({recorded, NameChange::Came});
            std::u16string name = platform::LowerCase(recorded);
            // A rename from a parking name is a folder getting its own name back from
            // this program, whose move failed or was cut short: no arrival.
            const bool taken = !StartsWith(platform::LowerCase(oldName), ParkingPrefix) &&
                               (header.Action == platform::ActionAdded || settings.MoveRenamed ||
                                FinishesADownload(oldName));
            if (!StartsWith(name, ParkingPrefix) && !platform::IsHiddenName(recorded) &&
                !IsPartialName(name) && !patterns.Exclude(name) && taken) {
                FileList.push_back({std::move(name), std::move(recorded),
                                    header.Action == platform::ActionRenamedNewName,
                                    FinishesADownload(oldName)});
            }
        } else if (header.Action == platform::ActionModified) {
            std::u16string recorded(units, u'\0');
            std::memcpy(recorded.data(), Buffer.data() + nameStart, units * 2);
            Changes.push_back({std::move(recorded), NameChange::Closed});
        }
        if (header.Action != platform::ActionRenamedOldName) {
            oldName.clear();
        }
        if (header.NextEntryOffset == 0) {
            break;
        }
        offset += header.NextEntryOffset;
    }
    platform::ChangeBatch().swap(Buffer);
}

TFileMove::TFileMove(EngineContext context, std::vector<Candidate> settled)
    : FileList(std::move(settled)), context_(context) {}

void TFileMove::Execute() {
    TakeCandidates(*context_.Settings.Snapshot());
    if (context_.Returning != nullptr) {
        std::erase_if(FileList, [this](const Candidate& item) {
            return context_.Returning->Returned(item.DesktopName);
        });
    }
    MoveSettled();
}

void TFileMove::MoveSettled() {
    if (FileList.empty()) {
        return;
    }
    const auto settings = context_.Settings.Snapshot();
    sorter_.emplace(settings->SortRules);
    if (std::u16string refusal =
            RefuseTarget(*settings, context_.DesktopPath(settings->DesktopFolder));
        !refusal.empty()) {
        ReportList.push_back(std::move(refusal));
    } else if (settings->QuickNote) {
        AskForNote();
    } else {
        AddHeader();
        MoveItems();
    }
    if (requeued_ > 0) {
        // What went back to wait is not part of this report.
        const auto moved = static_cast<std::int32_t>(FileList.size() - requeued_);
        if (moved == 0 && ReportList.size() == 1) {
            return;
        }
        ReportList[headerAt_] = Header(moved);
    }
    // Undo is offered before the log or the notice tells of the batch, so that whoever
    // reads either can already take the batch back.
    if (context_.Recent != nullptr) {
        context_.Recent->Add(moved_);
    }
    if (context_.LastMoves != nullptr) {
        context_.LastMoves->Record(std::move(moved_), context_.Group.get());
    }
    context_.Settings.Logger->Add(JoinLines(ReportList));
    if (movedCount_ > 0 && settings->NotifyAfterMove && context_.Notice != nullptr) {
        context_.Notice->Moved(movedCount_, settings->DestinationFolder);
    }
}

std::u16string TFileMove::Header(std::int32_t count) {
    return u">> Operation report for " + Decimal(count) + u" files <<";
}

void TFileMove::AddHeader() {
    headerAt_ = ReportList.size();
    ReportList.push_back(Header(static_cast<std::int32_t>(FileList.size())));
}

void TFileMove::AskForNote() {
    const auto settings = context_.Settings.Snapshot();
    NoteRequest request;
    // Beside the batch's first item, in the subfolder the rules give it.
    std::u16string noteFolder = settings->DestinationFolder;
    if (const Place place = PlaceOf(FileList.front(), *settings); !place.Subfolder.empty()) {
        noteFolder += place.Subfolder + platform::PathDelimiter;
    }
    request.FileName = noteFolder + FileList.front().Name + u".txt";
    request.FileNameEnabled = settings->SaveNoteFiles;

    // Without a user interface nobody can answer; the batch then moves without a note.
    NoteAnswer answer;
    answer.FileName = request.FileName;
    if (context_.Prompt != nullptr) {
        answer = context_.Prompt->Ask(request, context_.Stop);
    }
    if (context_.Stop.IsRaised()) {
        // Ending the program while the dialog is open leaves the batch on the Desktop,
        // as the dialog's Abort would.
        answer.Result = NoteResult::Abort;
    }

    switch (answer.Result) {
        case NoteResult::Confirm: {
            if (settings->SaveNoteFiles) {
                // The subfolder may not be there yet, or be something else by now.
                platform::ErrorCode error =
                    noteFolder != settings->DestinationFolder &&
                            answer.FileName.starts_with(noteFolder)
                        ? PrepareSubfolder(noteFolder,
                                           context_.DesktopPath(settings->DesktopFolder))
                        : 0;
                if (error == 0) {
                    error = platform::ReplaceFile(answer.FileName,
                                                  "\xFF\xFE" + platform::ToUtf16Le(answer.Text));
                }
                if (error == 0) {
                    ReportList.push_back(u"Comments saved to file: " + Printable(answer.FileName));
                } else {
                    ReportList.push_back(u"Comments not saved to file: " +
                                         Printable(answer.FileName) + u". Error code: " +
                                         Decimal(error));
                }
            }
            ReportList.push_back(u"Comments' text:" + answer.Text);
            AddHeader();
            MoveItems();
            break;
        }
        case NoteResult::NoNote:
            AddHeader();
            MoveItems();
            break;
        case NoteResult::Abort:
            ReportList.push_back(u"User aborted operation.");
            break;
    }
}

bool TFileMove::LockedByApplication(const Candidate& item, const TransferSettings& settings) const {
    // Settled items were checked for locks as they settled.
    return context_.Settle == nullptr &&
           platform::LockedByApplication(context_.DesktopPath(settings.DesktopFolder),
                                         item.DesktopName);
}

TFileMove::Place TFileMove::PlaceOf(const Candidate& item, const TransferSettings& settings) const {
    if (!sorter_) {
        return {};
    }
    const std::u16string* asFile = sorter_->SubfolderFor(item.Name, false);
    const std::u16string* asFolder = sorter_->SubfolderFor(item.Name, true);
    if (asFile == nullptr && asFolder == nullptr) {
        return {};
    }
    const auto seen =
        platform::LookAtItem(context_.DesktopPath(settings.DesktopFolder) + item.DesktopName);
    const bool folder = seen && seen->Folder;
    const std::u16string* subfolder = folder ? asFolder : asFile;
    return {subfolder != nullptr ? *subfolder : std::u16string(), folder};
}

platform::ErrorCode TFileMove::MoveIn(const Candidate& item, const TransferSettings& settings,
                                      const std::u16string& folder,
                                      std::optional<platform::ItemState>& arrived, bool holding) {
    if (LockedByApplication(item, settings)) {
        return platform::InUseError;
    }
    const std::u16string targetPath = folder + item.Name;
    return TargetLedger::Program().MoveIn(
        targetPath, item.DesktopName,
        [&] {
            return context_.DesktopPin != nullptr
                       ? platform::MoveFileItem(*context_.DesktopPin, item.DesktopName, targetPath)
                       : platform::MoveFileItem(
                             context_.DesktopPath(settings.DesktopFolder) + item.DesktopName,
                             targetPath);
        },
        &arrived, holding);
}

void TFileMove::MoveFile(const Candidate& item, const TransferSettings& settings,
                         const std::u16string& folder, const std::u16string& subfolder,
                         platform::ErrorCode error, std::optional<platform::ItemState> arrived) {
    const std::u16string desktopPath =
        context_.DesktopPath(settings.DesktopFolder) + item.DesktopName;
    const std::u16string targetPath = folder + item.Name;
    const std::u16string name = Printable(item.Name);

    // The move never replaces anything, so it was simply tried first: a file already at
    // the target makes it fail, and only then is the way cleared. Most files meet no
    // clash, and this saves them a look at the target.
    std::u16string setAside;
    std::optional<TargetLedger::NameHold> hold;
    if (error != 0) {
        // A twin moved by another worker may be clearing the name or filling it now.
        hold.emplace(TargetLedger::Program(), targetPath);
    }
    if (error != 0 && platform::FileExists(targetPath)) {
        if (settings.RenameFile) {
            const SetAsideResult aside =
                SetAside(targetPath, folder, item.Name, platform::TickCount());
            if (aside.Error == 0) {
                setAside = aside.AsidePath;
                ReportList.push_back(u"File: " + Printable(targetPath) + u" renamed to: " +
                                     Printable(aside.AsidePath));
            } else {
                ReportList.push_back(u"File: " + Printable(targetPath) +
                                     u" not renamed. Error code: " + Decimal(aside.Error));
            }
        } else if (const auto deleted = TargetLedger::Program().DeleteClash(targetPath, desktopPath,
                                                                            item.DesktopName)) {
            if (*deleted == 0) {
                ReportList.push_back(u"File: " + Printable(targetPath) + u" deleted.");
            } else {
                ReportList.push_back(u"File: " + Printable(targetPath) +
                                     u" not deleted. Error code: " + Decimal(*deleted));
            }
        }
        // A file kept in the target (its twin from the Desktop) keeps the name: the move
        // fails on it, and the item stays on the Desktop with its "not moved" line.
        error = MoveIn(item, settings, folder, arrived, true);
    }
    hold.reset();
    if (error != 0) {
        // A program may still be writing the file. The program's stop cuts the wait
        // short but still makes the second attempt, so the item ends in a known state.
        context_.Stop.WaitFor(1000);
        error = MoveIn(item, settings, folder, arrived);
    }
    if (error == 0) {
        ReportList.push_back(u"File: " + name + u" moved" +
                             (subfolder.empty() ? u"" : u" to " + Printable(subfolder)));
        ++movedCount_;
        if ((context_.LastMoves != nullptr || context_.Recent != nullptr) && arrived) {
            moved_.push_back(
                {item.Name, item.DesktopName, targetPath, *arrived, std::move(setAside), false});
        }
    } else {
        ReportList.push_back(u"File: " + name + u" not moved. Error code: " + Decimal(error));
    }
}

void TFileMove::MoveItems() {
    for (const Candidate& item : FileList) {
        const auto settings = context_.Settings.Snapshot();
        const std::u16string desktopPath =
            context_.DesktopPath(settings->DesktopFolder) + item.DesktopName;
        if (context_.Stop.IsRaised()) {
            // The program is ending: what was not started stays on the Desktop, and the
            // log says so.
            ReportList.push_back(u"File: " + Printable(item.Name) + u" not moved. Error code: " +
                                 Decimal(StoppedCode()));
            continue;
        }
        if (context_.Settle != nullptr && context_.Settings.Paused.Holds()) {
            // A pause that began after the item settled: it is not started, and waits in
            // the queue until the pause ends.
            ++requeued_;
            context_.Settle->Hold(item);
            continue;
        }
        // A file that a rule sorts goes into the rule's subfolder; a folder finds its own
        // place when it moves.
        const Place place = PlaceOf(item, *settings);
        std::u16string folder = settings->DestinationFolder;
        if (!place.Folder && !place.Subfolder.empty()) {
            folder += place.Subfolder + platform::PathDelimiter;
            if (const platform::ErrorCode error =
                    PrepareSubfolder(folder, context_.DesktopPath(settings->DesktopFolder));
                error != 0) {
                ReportList.push_back(u"File: " + Printable(item.Name) +
                                     u" not moved. Error code: " + Decimal(error));
                continue;
            }
        }
        const std::u16string subfolder = place.Folder ? std::u16string() : place.Subfolder;
        // Nearly every candidate is a file that moves at the first try, and trying it
        // settles it with one look at the Desktop instead of two. A failure (a folder, a
        // clash, a file in use, a name gone) is sorted out by the looks below.
        std::optional<platform::ItemState> arrived;
        const platform::ErrorCode first = MoveIn(item, *settings, folder, arrived);
        if (first == platform::InUseError && LeaveInUse) {
            // Not part of the batch, as if it had not been taken.
            ++requeued_;
            continue;
        }
        if (first == platform::InUseError && context_.Settle != nullptr) {
            // Still written or held by a program: it settles again instead of taking the
            // one retry, so a download that pauses is taken once it is finished.
            ++requeued_;
            context_.Settle->Requeue(item);
            continue;
        }
        if (first == 0 || platform::FileExists(desktopPath)) {
            MoveFile(item, *settings, folder, subfolder, first, arrived);
        } else if (platform::FolderExists(desktopPath)) {
            if (settings->MoveFolder) {
                ReportList.push_back(u"Folder: " + Printable(item.Name) + u" movement initialized");
                context_.Threads.Spawn([context = context_, item] {
                    TMoveDirectory(context, item.Name, item.DesktopName).Execute();
                });
            }
        } else {
            ReportList.push_back(u"File: " + Printable(item.Name) + u" not exist or deleted");
        }
    }
}

}  // namespace skivora
