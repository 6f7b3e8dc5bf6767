#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Candidate.h"
#include "engine/LastBatch.h"
#include "engine/ThreadSet.h"
#include "platform/Watch.h"
#include "settings/Options.h"

namespace skivora {

// The worker for one batch of change records: picks the new items, asks for a note
// when wanted, moves the files, hands new folders to a delayed move, and writes the
// batch's report to the log as one entry.
class TFileMove {
public:
    TFileMove(EngineContext context, platform::ChangeBatch buffer);
    // For items that have settled: they go straight to the note and the move.
    TFileMove(EngineContext context, std::vector<Candidate> settled);

    // Picks the batch's new items and moves them at once: for a watch without a
    // settle period.
    void Execute();
    // Asks for the note when wanted, moves FileList and writes the report.
    void MoveSettled();

    // Walks the batch and fills FileList and Changes; frees the batch.
    void TakeCandidates(const TransferSettings& settings);
    void MoveItems();
    void AskForNote();

    // The report's first line for a count of items.
    static std::u16string Header(std::int32_t count);

    std::vector<Candidate> FileList;
    // Every name that came or went in this batch, as recorded.
    std::vector<NameChange> Changes;
    WideStringList ReportList;
    // A file found in use, or held by an application's lock, stays where it is without
    // a word and without the retry, as an item the batch did not take (a tidy of items
    // that are already on the Desktop, where no settle queue waits for them).
    bool LeaveInUse = false;

private:
    void AddHeader();
    // An application's lock beside the file means it is in use, as an open file is.
    bool LockedByApplication(const Candidate& item, const TransferSettings& settings) const;
    // Where the sort rules put the item: the subfolder of the target for its kind, or
    // empty for the target itself. The item is looked at only when a rule could place it.
    struct Place {
        std::u16string Subfolder;
        bool Folder = false;
    };
    Place PlaceOf(const Candidate& item, const TransferSettings& settings) const;
    // One attempt to move the file into folder (the target or a subfolder of it), told to
    // the program's ledger of what it put there; arrived is what the folder then holds.
    // holding: the caller holds the target name (TargetLedger::NameHold).
    platform::ErrorCode MoveIn(const Candidate& item, const TransferSettings& settings,
                               const std::u16string& folder,
                               std::optional<platform::ItemState>& arrived, bool holding = false);
    // Finishes a file whose first move attempt into folder ended with error (0 when it
    // moved, and arrived is the item); subfolder names the folder in the report when the
    // rules chose it.
    void MoveFile(const Candidate& item, const TransferSettings& settings,
                  const std::u16string& folder, const std::u16string& subfolder,
                  platform::ErrorCode error, std::optional<platform::ItemState> arrived);

    EngineContext context_;
    platform::ChangeBatch Buffer;
    std::size_t headerAt_ = 0;
    // Items found in use and handed back to settle.
    std::size_t requeued_ = 0;
    // What moved, for undo and the notice.
    std::vector<MovedItem> moved_;
    std::int32_t movedCount_ = 0;
    // The sort rules as the batch began.
    std::optional<SortMatcher> sorter_;
};

}  // namespace skivora
