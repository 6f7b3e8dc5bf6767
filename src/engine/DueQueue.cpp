/*
 * Holds items until their due times in two linked structures: pending_ keeps each item and its
 * last state under its DesktopName, and dueOrder_ sorts those names by time. Each pending entry
 * stores an iterator to its place in dueOrder_, or end() while it is parked, waiting with no time
 * set. TakeDue parks what it hands out, and the entry stays until it is armed again or removed.
 */
#include "engine/DueQueue.h"

#include <utility>

namespace skivora {

void DueQueue::ArmEntry(Pending& pending, Clock::time_point due) {
    // The old place goes first, so that a name never has two due times.
    if (pending.Due != dueOrder_.end()) {
        dueOrder_.erase(pending.Due);
    }
    pending.Due = dueOrder_.emplace(due, pending.Item.DesktopName);
}

void DueQueue::Add(Candidate item, const platform::ItemState& state, Clock::time_point due) {
    auto [at, added] = pending_.try_emplace(item.DesktopName);
    Pending& pending = at->second;
    // A name already waiting keeps its first Item; just its state and time are renewed. For a new
    // one, Due must be end() before ArmEntry compares it, and Item must be set because ArmEntry
    // reads its DesktopName.
    if (added) {
        pending.Due = dueOrder_.end();
        pending.Item = std::move(item);
    }
    pending.State = state;
    ArmEntry(pending, due);
}

void DueQueue::Arm(const std::u16string& name, Clock::time_point due) {
    // The name must be waiting: at() throws for an unknown one.
    ArmEntry(pending_.at(name), due);
}

void DueQueue::Changed(const std::u16string& name, const platform::ItemState& state,
                       Clock::time_point due) {
    Pending& pending = pending_.at(name);
    pending.State = state;
    ArmEntry(pending, due);
}

void DueQueue::ArmParked(Clock::time_point due) {
    for (auto& [name, pending] : pending_) {
        // Armed entries keep the time they have.
        if (pending.Due == dueOrder_.end()) {
            ArmEntry(pending, due);
        }
    }
}

bool DueQueue::Forget(const std::u16string& name) {
    const auto found = pending_.find(name);
    if (found == pending_.end()) {
        return false;
    }
    if (found->second.Due != dueOrder_.end()) {
        dueOrder_.erase(found->second.Due);
    }
    pending_.erase(found);
    return true;
}

void DueQueue::Clear() {
    pending_.clear();
    dueOrder_.clear();
}

bool DueQueue::Waiting(const std::u16string& name) const {
    return pending_.count(name) != 0;
}

bool DueQueue::Armed(const std::u16string& name) const {
    const auto found = pending_.find(name);
    return found != pending_.end() && found->second.Due != dueOrder_.end();
}

bool DueQueue::Parked(const std::u16string& name) const {
    const auto found = pending_.find(name);
    return found != pending_.end() && found->second.Due == dueOrder_.end();
}

std::size_t DueQueue::Size() const {
    return pending_.size();
}

std::optional<DueQueue::Clock::time_point> DueQueue::NextDue() const {
    if (dueOrder_.empty()) {
        return std::nullopt;
    }
    return dueOrder_.begin()->first;
}

std::vector<DueQueue::Due> DueQueue::TakeDue(Clock::time_point now, std::size_t most) {
    std::vector<Due> due;
    // With times 10, 20, 20 and 30, now 20 and most 2, this takes 10 and the first 20; the other
    // 20 stays armed for the next call.
    while (due.size() < most && !dueOrder_.empty() && dueOrder_.begin()->first <= now) {
        // Copied, because the erase below destroys the stored name.
        const std::u16string name = dueOrder_.begin()->second;
        dueOrder_.erase(dueOrder_.begin());
        Pending& pending = pending_.at(name);
        pending.Due = dueOrder_.end();
        due.push_back({name, pending.State});
    }
    return due;
}

// Hands the item over and ends its wait, armed or parked; the name must be waiting.
Candidate DueQueue::Settle(const std::u16string& name) {
    const auto found = pending_.find(name);
    Candidate item = std::move(found->second.Item);
    if (found->second.Due != dueOrder_.end()) {
        dueOrder_.erase(found->second.Due);
    }
    pending_.erase(found);
    return item;
}

void DueQueue::AddNamesTo(std::unordered_set<std::u16string>& names) const {
    for (const auto& [name, pending] : pending_) {
        names.insert(name);
    }
}

}  // namespace skivora
