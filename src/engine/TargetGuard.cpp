/*
 * Decides whether a folder may take Desktop items, and keeps concurrent workers from destroying
 * each other's items when names clash there. A NameHold reserves a target path; under it a worker
 * can clear the clash with SetAside or DeleteClash and then call MoveIn with holding set. MoveIn
 * runs the move unlocked and records the device and identity of what arrived, which DeleteClash
 * compares before it deletes. One mutex covers the held paths, the running moves and the records,
 * and one condition variable wakes the waiters when a hold or a move ends.
 */
#include "engine/TargetGuard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/ReportText.h"
#include "platform/Files.h"
#include "platform/Transfer.h"

namespace skivora {

std::u16string RefuseTarget(const TransferSettings& settings, const std::u16string& desktop) {
    const std::u16string& target = settings.DestinationFolder;
    // A stored empty value comes back as a lone delimiter.
    if (target.find_first_not_of(platform::PathDelimiter) == std::u16string::npos) {
        return u"Target folder is not set. Nothing moved.";
    }
    if (platform::SameFolder(target, desktop)) {
        return u"Target folder: " + Printable(target) + u" is the Desktop folder. Nothing moved.";
    }
    return {};
}

platform::ErrorCode PrepareSubfolder(const std::u16string& folder, const std::u16string& desktop) {
    if (const platform::ErrorCode error = platform::MakeOwnFolder(folder); error != 0) {
        return error;
    }
    return platform::SameFolder(folder, desktop) ? platform::ExistsError : 0;
}

SetAsideResult SetAside(const std::u16string& path, const std::u16string& folder,
                        const std::u16string& name, std::int32_t ticks) {
    SetAsideResult result;
    // Only a taken name leads to another try; success or any other error ends the loop. With ticks
    // 500 the names run from Rename500_ to Rename599_, and if all are taken the result carries
    // ExistsError and the last of them.
    for (std::int32_t attempt = 0; attempt < AsideAttempts; ++attempt) {
        // The count wraps as the tick count itself does.
        const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks) +
                                                    static_cast<std::uint32_t>(attempt));
        result.AsidePath = AsidePath(folder, name, next);
        result.Error = platform::MoveItem(path, result.AsidePath);
        if (result.Error != platform::ExistsError) {
            break;
        }
    }
    return result;
}

TargetLedger& TargetLedger::Program() {
    // Never destroyed, so that no engine thread can outlive it at the program's exit.
    static TargetLedger* const ledger = new TargetLedger;
    return *ledger;
}

TargetLedger::NameHold::NameHold(TargetLedger& ledger, std::u16string path)
    : ledger_(ledger), path_(std::move(path)) {
    std::unique_lock guard(ledger_.lock_);
    // A thread that already holds path would wait here forever, and so would its MoveIn without
    // holding set.
    ledger_.released_.wait(guard, [this] {
        return !ledger_.held_.contains(path_) && !ledger_.moving_.contains(path_);
    });
    ledger_.held_.insert(path_);
}

TargetLedger::NameHold::~NameHold() {
    {
        std::lock_guard guard(ledger_.lock_);
        ledger_.held_.erase(path_);
    }
    ledger_.released_.notify_all();
}

platform::ErrorCode TargetLedger::MoveIn(const std::u16string& path,
                                         const std::u16string& desktopName,
                                         const std::function<platform::ErrorCode()>& move,
                                         std::optional<platform::ItemState>* arrived,
                                         bool holding) {
    {
        std::unique_lock guard(lock_);
        if (!holding) {
            released_.wait(guard, [&] { return !held_.contains(path); });
        }
        // Counted under the same lock that ended the wait, so no NameHold can slip in before the
        // move. It is a count because moves to one path do not wait for each other.
        ++moving_[path];
    }
    const platform::ErrorCode error = move();
    std::optional<platform::ItemState> state;
    if (error == 0) {
        // Looked at before the move stops counting, so that no delete comes between.
        state = platform::LookAtItem(path);
    }
    {
        std::lock_guard guard(lock_);
        if (--moving_[path] == 0) {
            // Waiters test for the key and not for its count, so a zero left behind would block
            // them for good.
            moving_.erase(path);
        }
        if (state) {
            placed_[path] = {state->Device, state->Identity, desktopName, ++order_};
            if (placed_.size() > MaxPlaced) {
                ForgetLocked();
            }
        }
    }
    released_.notify_all();
    if (arrived != nullptr) {
        *arrived = state;
    }
    return error;
}

std::optional<platform::ErrorCode> TargetLedger::DeleteClash(const std::u16string& path,
                                                             const std::u16string& desktopPath,
                                                             const std::u16string& desktopName) {
    // Held through the delete, so that no move of this program puts its item under the
    // name between the look and the delete.
    std::lock_guard guard(lock_);
    // held_ is not tested, since the caller may be the holder itself.
    if (moving_.contains(path) || !platform::FileExists(desktopPath)) {
        return std::nullopt;
    }
    if (const auto found = placed_.find(path); found != placed_.end()) {
        const std::optional<platform::ItemState> now = platform::LookAtItem(path);
        // A record counts only while the same item still lies at path. If Report.txt was moved
        // there, report.txt gets nullopt, while a later Report.txt has the old file deleted.
        if (now && now->Device == found->second.Device && now->Identity == found->second.Identity &&
            found->second.DesktopName != desktopName) {
            return std::nullopt;
        }
    }
    return platform::DeleteItem(path);
}

// The caller must hold lock_.
void TargetLedger::ForgetLocked() {
    for (auto at = placed_.begin(); at != placed_.end();) {
        const std::optional<platform::ItemState> now = platform::LookAtItem(at->first);
        if (!now || now->Device != at->second.Device || now->Identity != at->second.Identity) {
            at = placed_.erase(at);
        } else {
            ++at;
        }
    }
    // Still full of items that are there: the oldest quarter goes, so that this long
    // walk comes again only after many more moves.
    if (placed_.size() > MaxPlaced * 3 / 4) {
        std::vector<std::uint64_t> orders;
        orders.reserve(placed_.size());
        for (const auto& [path, placed] : placed_) {
            orders.push_back(placed.Order);
        }
        // At least 1, so drop - 1 below cannot wrap. With 65537 entries that are all still there,
        // 16385 go and 49152 stay; each Order is used once, so the cut is exact.
        const std::size_t drop = placed_.size() - MaxPlaced * 3 / 4;
        std::nth_element(orders.begin(), orders.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                         orders.end());
        const std::uint64_t last = orders[drop - 1];
        std::erase_if(placed_, [last](const auto& entry) { return entry.second.Order <= last; });
    }
}

}  // namespace skivora
