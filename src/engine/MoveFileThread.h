#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ThreadSet.h"
#include "platform/Watch.h"
#include "settings/Options.h"

namespace skivora {

// One new item of a batch. Name is the lower-cased name that the target side, the
// report and the note use; DesktopName is the name as recorded, which is what finds
// the item on a file system whose names differ by case.
struct Candidate {
    std::u16string Name;
    std::u16string DesktopName;
};

// The worker for one batch of change records: picks the new items, asks for a note
// when wanted, moves the files, hands new folders to a delayed move, and writes the
// batch's report to the log as one entry.
class TFileMove {
public:
    TFileMove(EngineContext context, platform::ChangeBatch buffer);

    void Execute();

    // Walks the batch and fills FileList; frees the batch.
    void TakeCandidates(const TransferSettings& settings);
    void MoveItems();
    void AskForNote();

    std::vector<Candidate> FileList;
    WideStringList ReportList;

private:
    void AddHeader();
    // An application's lock beside the file means it is in use, as an open file is.
    bool LockedByApplication(const Candidate& item, const TransferSettings& settings) const;
    // Finishes a file whose first move attempt ended with error (0 when it moved).
    void MoveFile(const Candidate& item, const TransferSettings& settings,
                  platform::ErrorCode error);

    EngineContext context_;
    platform::ChangeBatch Buffer;
};

}  // namespace skivora
