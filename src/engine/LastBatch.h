#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "settings/Options.h"

namespace skivora {

class SettleQueue;

// One item that a batch moved into the target, as undo needs it.
struct MovedItem {
    std::u16string Name;         // as the report names it
    std::u16string DesktopName;  // its name on the Desktop, as recorded
    std::u16string TargetPath;
    // The item as it arrived: undo takes back only what is still that item.
    platform::ItemState Arrived;
    // What the move set aside to clear its name in the target, or empty.
    std::u16string AsidePath;
};

// The most recent batch that moved anything, for "Undo last move". Any thread may
// record or take it.
class LastBatch {
public:
    // A batch that moved nothing leaves the record as it was.
    void Record(std::vector<MovedItem> items);
    bool Empty() const;
    // Hands the record over and forgets it, so that a batch is undone once.
    std::vector<MovedItem> Take();

private:
    mutable std::mutex lock_;
    std::vector<MovedItem> items_;
};

// Moves the items back onto the Desktop under the names they had there, the last moved
// first, never replacing anything, and then puts what their moves set aside back under
// its name.
// An item whose Desktop name is taken, or that is no longer in the target as it
// arrived, stays where it is. The settle queue, when given, is told first, so that a
// returned item is not taken again as new. Returns the report, its header first.
WideStringList UndoBatch(const std::vector<MovedItem>& items, const std::u16string& desktop,
                         SettleQueue* settle);

}  // namespace skivora
