#include "engine/LastBatch.h"

#include <utility>

#include "engine/ReportText.h"
#include "engine/SettleQueue.h"
#include "platform/System.h"
#include "platform/Transfer.h"

namespace skivora {

void LastBatch::Record(std::vector<MovedItem> items) {
    if (items.empty()) {
        return;
    }
    std::lock_guard guard(lock_);
    items_ = std::move(items);
}

bool LastBatch::Empty() const {
    std::lock_guard guard(lock_);
    return items_.empty();
}

std::vector<MovedItem> LastBatch::Take() {
    std::lock_guard guard(lock_);
    return std::exchange(items_, {});
}

namespace {

// Still the item that arrived: the same file, neither written nor replaced since. Its
// change time is left out, which the move itself sets.
bool StillAsArrived(const std::optional<platform::ItemState>& now,
                    const platform::ItemState& arrived) {
    return now && now->Device == arrived.Device && now->Identity == arrived.Identity &&
           now->Size == arrived.Size && now->Modified == arrived.Modified &&
           now->Folder == arrived.Folder;
}

}  // namespace

WideStringList UndoBatch(const std::vector<MovedItem>& items, const std::u16string& desktop,
                         SettleQueue* settle) {
    WideStringList report{u">> Undo report for " +
                          Decimal(static_cast<std::int32_t>(items.size())) + u" files <<"};
    // The last moved goes back first: a later twin set the earlier one aside to take its
    // name, and undoing it puts the earlier one back under the name, as it arrived,
    // ready to be undone in turn.
    for (auto at = items.rbegin(); at != items.rend(); ++at) {
        const MovedItem& item = *at;
        const std::u16string kind = item.Arrived.Folder ? u"Folder: " : u"File: ";
        const std::u16string name = Printable(item.Name);
        platform::ErrorCode error = 0;
        const std::optional<platform::ItemState> now = platform::LookAtItem(item.TargetPath);
        if (!now) {
            error = platform::NotFoundError;
        } else if (!StillAsArrived(now, item.Arrived)) {
            // Written, replaced or renamed over since it arrived: the user's newer work
            // stays where the user put it.
            error = platform::ChangedError;
        } else {
            if (settle != nullptr) {
                settle->Expect(item.DesktopName);
            }
            error = platform::MoveItem(item.TargetPath, desktop + item.DesktopName);
            if (error != 0 && settle != nullptr) {
                settle->Unexpect(item.DesktopName);
            }
        }
        if (error != 0) {
            report.push_back(kind + name + u" not moved back. Error code: " + Decimal(error));
            continue;
        }
        report.push_back(kind + name + u" moved back");
        if (!item.AsidePath.empty()) {
            const platform::ErrorCode restored =
                platform::MoveItem(item.AsidePath, item.TargetPath);
            if (restored == 0) {
                report.push_back(u"File: " + Printable(item.AsidePath) + u" renamed to: " +
                                 Printable(item.TargetPath));
            } else {
                report.push_back(u"File: " + Printable(item.AsidePath) +
                                 u" not renamed. Error code: " + Decimal(restored));
            }
        }
    }
    return report;
}

}  // namespace skivora
