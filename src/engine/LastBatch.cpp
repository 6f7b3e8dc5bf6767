#include "engine/LastBatch.h"

#include <utility>

#include "engine/ReportText.h"
#include "engine/ReturnListener.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Transfer.h"

namespace skivora {

bool SameMove(const MovedItem& a, const MovedItem& b) {
    return a.TargetPath == b.TargetPath && a.Arrived.Device == b.Arrived.Device &&
           a.Arrived.Identity == b.Arrived.Identity;
}

namespace {

// The change time is left out, which the move itself sets.
bool StillAsArrived(const std::optional<platform::ItemState>& now,
                    const platform::ItemState& arrived) {
    return now && now->Device == arrived.Device && now->Identity == arrived.Identity &&
           now->Size == arrived.Size && now->Modified == arrived.Modified &&
           now->Folder == arrived.Folder;
}

}  // namespace

bool InTargetAsArrived(const MovedItem& item) {
    return StillAsArrived(platform::LookAtItem(item.TargetPath), item.Arrived);
}

bool DirectlyIn(const std::u16string& path, const std::u16string& folder) {
    if (folder.empty() || path.size() <= folder.size()) {
        return false;
    }
    const std::u16string head = path.substr(0, folder.size());
    const bool same = platform::NamesIgnoreCase
                          ? platform::LowerCase(head) == platform::LowerCase(folder)
                          : head == folder;
    return same && path.find_first_of(std::u16string{u'/', platform::PathDelimiter},
                                      folder.size()) == std::u16string::npos;
}

void LastBatch::Record(std::vector<MovedItem> items, MoveGroup* group) {
    if (items.empty()) {
        return;
    }
    std::unique_lock grouped =
        group != nullptr ? std::unique_lock(group->lock_) : std::unique_lock<std::mutex>();
    std::lock_guard guard(lock_);
    if (group != nullptr && group->record_ != 0 && group->record_ == record_) {
        items_.insert(items_.end(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        return;
    }
    items_ = std::move(items);
    ++record_;
    if (group != nullptr) {
        group->record_ = record_;
    }
}

bool LastBatch::Empty() const {
    std::lock_guard guard(lock_);
    return items_.empty();
}

std::vector<MovedItem> LastBatch::Take() {
    std::lock_guard guard(lock_);
    // A group's later moves then make a record of their own, undone on their own.
    ++record_;
    return std::exchange(items_, {});
}

void LastBatch::MarkMovedBack(const MovedItem& item) {
    std::lock_guard guard(lock_);
    for (MovedItem& kept : items_) {
        if (SameMove(kept, item)) {
            kept.MovedBack = true;
        }
    }
}

namespace {

std::u16string Kind(const MovedItem& item) {
    return item.Arrived.Folder ? u"Folder: " : u"File: ";
}

// The one item's move back and its lines in the report; 0 when it went back.
platform::ErrorCode MoveBack(const MovedItem& item, const std::u16string& desktop,
                             ReturnListener* listener, WideStringList& report) {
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
        if (listener != nullptr) {
            listener->Expect(item.DesktopName);
        }
        error = platform::MoveItem(item.TargetPath, desktop + item.DesktopName);
        if (error != 0 && listener != nullptr) {
            listener->Unexpect(item.DesktopName);
        }
    }
    if (error != 0) {
        report.push_back(Kind(item) + name + u" not moved back. Error code: " + Decimal(error));
        return error;
    }
    report.push_back(Kind(item) + name + u" moved back");
    if (!item.AsidePath.empty()) {
        const platform::ErrorCode restored = platform::MoveItem(item.AsidePath, item.TargetPath);
        if (restored == 0) {
            report.push_back(u"File: " + Printable(item.AsidePath) + u" renamed to: " +
                             Printable(item.TargetPath));
        } else {
            report.push_back(u"File: " + Printable(item.AsidePath) + u" not renamed. Error code: " +
                             Decimal(restored));
        }
    }
    return 0;
}

}  // namespace

WideStringList UndoBatch(const std::vector<MovedItem>& items, const std::u16string& desktop,
                         ReturnListener* listener, std::vector<MovedItem>* movedBack) {
    WideStringList report{u">> Undo report for " +
                          Decimal(static_cast<std::int32_t>(items.size())) + u" files <<"};
    // The last moved goes back first: a later twin set the earlier one aside to take its
    // name, and undoing it puts the earlier one back under the name, as it arrived,
    // ready to be undone in turn.
    for (auto at = items.rbegin(); at != items.rend(); ++at) {
        const MovedItem& item = *at;
        if (item.MovedBack) {
            // Not looked for again: whatever has its name in the target now is not it.
            report.push_back(Kind(item) + Printable(item.Name) + u" already moved back");
            continue;
        }
        if (MoveBack(item, desktop, listener, report) == 0 && movedBack != nullptr) {
            movedBack->push_back(item);
        }
    }
    return report;
}

WideStringList PutBackItem(const MovedItem& item, const std::u16string& desktop,
                           const std::u16string& targetFolder, ReturnListener* listener,
                           bool& movedBack) {
    WideStringList report{u">> Put back report for 1 files <<"};
    if (!DirectlyIn(item.TargetPath, targetFolder)) {
        report.push_back(Kind(item) + Printable(item.Name) + u" not moved back. Error code: " +
                         Decimal(platform::NotFoundError));
        movedBack = false;
        return report;
    }
    movedBack = MoveBack(item, desktop, listener, report) == 0;
    return report;
}

}  // namespace skivora
