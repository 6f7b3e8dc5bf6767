/*
 * Judges whether an item that comes under a name is new, from three tables: names that are kept,
 * names that went lately, and names expected back. Went moves a kept name into the second table
 * with its time, and SavedAgain and ComesAgainNew look it up there through Find. SavedAgain has to
 * be asked before Keep for the same name, since a renamed item would otherwise seem to replace
 * itself. Nothing here takes a lock, so callers must not overlap.
 */
#include "engine/NameMemory.h"

#include <algorithm>

#include "engine/ApplicationNames.h"
#include "platform/Text.h"

namespace skivora {

namespace {

std::optional<ItemIdentity> IdentityOf(const std::optional<platform::ItemState>& state) {
    if (!state) {
        return std::nullopt;
    }
    return ItemIdentity{state->Device, state->Identity};
}

}  // namespace

NameMemory::NameMemory(std::chrono::milliseconds memory) : memory_(memory) {}

bool NameMemory::Remembered(const Gone& gone, Clock::time_point now) const {
    // The limit is inclusive: with a memory of 2000 ms, a name that went exactly 2000 ms ago still
    // counts.
    return now - gone.At <= memory_;
}

void NameMemory::Restart(const std::vector<std::u16string>& names,
                         const std::vector<std::optional<ItemIdentity>>& identities) {
    present_.clear();
    gone_.clear();
    // Both lists are read by one index, so identities needs an entry for each name, empty where
    // none could be read.
    for (std::size_t i = 0; i < names.size(); ++i) {
        present_[names[i]] = identities[i];
    }
}

void NameMemory::Keep(const std::u16string& name, std::optional<ItemIdentity> identity) {
    present_[name] = identity;
}

void NameMemory::Drop(const std::u16string& name) {
    present_.erase(name);
}

bool NameMemory::Kept(const std::u16string& name) const {
    return present_.count(name) != 0;
}

void NameMemory::Went(const std::u16string& name, Clock::time_point now, Going going) {
    const auto known = present_.find(name);
    const bool kept = known != present_.end();
    std::optional<ItemIdentity> document;
    if (kept) {
        // A hidden or partial name leaves no document identity, so finishing it by a rename can
        // still count as an arrival.
        if (!platform::IsHiddenName(name) && !IsPartialName(platform::LowerCase(name))) {
            document = known->second;
        }
        present_.erase(known);
    }
    if (going.HandedOn || memory_.count() <= 0) {
        return;
    }
    if (kept || going.Waiting) {
        gone_[name] = {now, kept, document};
    } else if (const auto went = gone_.find(name);
               went != gone_.end() && Remembered(went->second, now)) {
        // It came and went within this batch: what went before decides.
        went->second.At = now;
    } else if (going.CameNew) {
        gone_[name] = {now, false, std::nullopt};
    }
}

void NameMemory::LostWhileWaiting(const std::u16string& name, Clock::time_point now) {
    if (memory_.count() > 0) {
        gone_[name] = {now, false, std::nullopt};
    }
}

const NameMemory::Gone* NameMemory::Find(const std::u16string& name, Clock::time_point now) const {
    const auto went = gone_.find(name);
    if (went == gone_.end() || !Remembered(went->second, now)) {
        return nullptr;
    }
    return &went->second;
}

bool NameMemory::ComesAgainNew(const std::u16string& name, Clock::time_point now) const {
    const Gone* went = Find(name, now);
    return went != nullptr && !went->Kept;
}

bool NameMemory::KeptDocument(const std::optional<platform::ItemState>& state,
                              Clock::time_point now) const {
    const std::optional<ItemIdentity> identity = IdentityOf(state);
    // Without this return, an empty identity would equal every entry that has no document.
    if (!identity) {
        return false;
    }
    return std::any_of(gone_.begin(), gone_.end(), [&](const auto& entry) {
        return entry.second.Document == identity && Remembered(entry.second, now);
    });
}

bool NameMemory::SavedAgain(const Candidate& item, const std::optional<platform::ItemState>& state,
                            Clock::time_point now) const {
    // A finished download is an arrival even where the user removed an older file of its
    // name just before; a kept document renamed back from a hidden name is not. The kept
    // documents are searched only then, so that a burst of renames from hidden names
    // costs no walk of what went.
    const Gone* went = Find(item.DesktopName, now);
    const bool savedAgain =
        went != nullptr && went->Kept && !(item.Finished && !KeptDocument(state, now));
    const bool replacesKept = item.Renamed && Kept(item.DesktopName);
    return savedAgain || replacesKept;
}

void NameMemory::Expect(const std::u16string& name) {
    returning_.insert(name);
}

void NameMemory::Unexpect(const std::u16string& name) {
    returning_.erase(name);
}

bool NameMemory::Returned(const std::u16string& name, std::optional<ItemIdentity> identity) {
    // Erasing uses up the expectation, so a second coming of the name is judged like any other.
    if (returning_.erase(name) == 0) {
        return false;
    }
    Keep(name, identity);
    return true;
}

std::map<ItemIdentity, std::u16string> NameMemory::Follow(
    const std::unordered_set<std::u16string>& listed) {
    std::map<ItemIdentity, std::u16string> renamedAway;
    // Collected before the erase below, which drops these entries; a name without an identity is
    // dropped unreported.
    for (const auto& [name, identity] : present_) {
        if (identity && listed.count(name) == 0) {
            renamedAway.emplace(*identity, name);
        }
    }
    std::erase_if(present_, [&](const auto& entry) { return listed.count(entry.first) == 0; });
    return renamedAway;
}

void NameMemory::Prune(Clock::time_point now) {
    // This only frees room, as lookups check the age themselves.
    std::erase_if(gone_, [&](const auto& entry) { return !Remembered(entry.second, now); });
}

}  // namespace skivora
