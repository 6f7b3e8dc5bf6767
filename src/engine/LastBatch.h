#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ReturnListener.h"
#include "platform/Files.h"
#include "settings/Options.h"

namespace skivora {

// One item that a batch moved into the target, as undo needs it.
struct MovedItem {
    std::u16string Name;         // as the report names it
    std::u16string DesktopName;  // its name on the Desktop, as recorded
    std::u16string TargetPath;
    // The item as it arrived: undo takes back only what is still that item.
    platform::ItemState Arrived;
    // What the move set aside to clear its name in the target, or empty.
    std::u16string AsidePath;
    // Put back on its own since: undo passes over it.
    bool MovedBack = false;
};

// The same move: the same target path, and the item that arrived there.
bool SameMove(const MovedItem& a, const MovedItem& b);

// Whether the item is still in the target as it arrived: the same file, neither
// written nor replaced since, so that taking it back can lose nothing.
bool InTargetAsArrived(const MovedItem& item);

// Moves that undo takes back as one batch though they end apart: a tidy's files and the
// folders it hands on, each of which finishes in its own time.
class MoveGroup {
private:
    friend class LastBatch;
    std::mutex lock_;
    // The record that the group's moves went to; 0: none yet.
    std::uint64_t record_ = 0;
};

// The most recent batch that moved anything, for "Undo last move". Any thread may
// record or take it.
class LastBatch {
public:
    // A batch that moved nothing leaves the record as it was. With a group, the moves
    // join what the group recorded before, as long as that is still the record.
    void Record(std::vector<MovedItem> items, MoveGroup* group = nullptr);
    bool Empty() const;
    // Hands the record over and forgets it, so that a batch is undone once.
    std::vector<MovedItem> Take();
    // The move was undone on its own: undo will not try it again.
    void MarkMovedBack(const MovedItem& item);

private:
    mutable std::mutex lock_;
    std::vector<MovedItem> items_;
    // Counts the records, so that a group knows whether its record is still the one kept.
    std::uint64_t record_ = 0;
};

// Moves the items back onto the Desktop under the names they had there, the last moved
// first, never replacing anything, and then puts what their moves set aside back under
// its name.
// An item whose Desktop name is taken, or that is no longer in the target as it
// arrived, stays where it is. The listener (the settle queue, or where there is none the
// names that the watcher passes over), when given, is told first, so that a returned
// item is not taken again as new. Returns the report, its header first; the
// items that went back are added to movedBack when given.
WideStringList UndoBatch(const std::vector<MovedItem>& items, const std::u16string& desktop,
                         ReturnListener* listener, std::vector<MovedItem>* movedBack = nullptr);

// One item back onto the Desktop as undo would take it, with a report of its own.
// Only an item directly in targetFolder (the target folder now) is touched: one in a
// folder that was the target before is no longer the program's to take. movedBack
// tells whether it went back.
WideStringList PutBackItem(const MovedItem& item, const std::u16string& desktop,
                           const std::u16string& targetFolder, ReturnListener* listener,
                           bool& movedBack);

// Whether path names an item directly in folder (which ends with the delimiter).
bool DirectlyIn(const std::u16string& path, const std::u16string& folder);

}  // namespace skivora
