#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Candidate.h"
#include "platform/Files.h"

namespace skivora {

// The items waiting to settle, by the name on the Desktop exactly as recorded, each with
// its state when last looked at, in the order they fall due. A waiting item is armed
// (due at a time) or parked: held by an application's lock or the pause until news or
// the pause's end arms it again, or being looked at, when news that arms it meanwhile
// tells the look that its finding is stale.
class DueQueue {
public:
    using Clock = std::chrono::steady_clock;

    // A new item, armed; an item waiting already keeps its place in the table, and is
    // armed anew with this state.
    void Add(Candidate item, const platform::ItemState& state, Clock::time_point due);
    // Armed anew, parked or not; the item must be waiting.
    void Arm(const std::u16string& name, Clock::time_point due);
    // Found changed at a look: it settles anew from this state.
    void Changed(const std::u16string& name, const platform::ItemState& state,
                 Clock::time_point due);
    // Every parked item armed at once: the lock files were counted again, or the pause
    // lifted, and each is looked at again by the same rules.
    void ArmParked(Clock::time_point due);
    // Whether it was waiting; it is not after.
    bool Forget(const std::u16string& name);
    void Clear();

    bool Waiting(const std::u16string& name) const;
    bool Armed(const std::u16string& name) const;
    // Waiting and not armed.
    bool Parked(const std::u16string& name) const;
    std::size_t Size() const;
    // Adds the name of every waiting item.
    void AddNamesTo(std::unordered_set<std::u16string>& names) const;

    // When the first armed item is due. A copy, not the entry's: the entry may be gone
    // by the time a wait for it ends.
    std::optional<Clock::time_point> NextDue() const;
    struct Due {
        std::u16string Name;
        platform::ItemState Seen;
    };
    // Up to most items due by now, first due first, parked to be looked at.
    std::vector<Due> TakeDue(Clock::time_point now, std::size_t most);
    // The item leaves the table, to be handed on; it must be waiting.
    Candidate Settle(const std::u16string& name);

private:
    using Order = std::multimap<Clock::time_point, std::u16string>;
    struct Pending {
        Candidate Item;
        platform::ItemState State;
        // Where the item sits in dueOrder_; end() while parked.
        Order::iterator Due;
    };

    void ArmEntry(Pending& pending, Clock::time_point due);

    std::unordered_map<std::u16string, Pending> pending_;
    Order dueOrder_;
};

}  // namespace skivora
