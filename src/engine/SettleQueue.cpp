#include "engine/SettleQueue.h"

#include <algorithm>
#include <system_error>

#include "engine/ApplicationNames.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace skivora {

namespace {

// How long the item has been quiet already, by its own times, up to the period: a
// change found at a look happened some time since the last look, and the period counts
// from the change, not from the look.
std::chrono::milliseconds QuietSince(const platform::ItemState& state,
                                     std::chrono::milliseconds period) {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const std::int64_t quiet = wall - std::max(state.Modified, state.Changed);
    if (quiet <= 0) {
        return std::chrono::milliseconds(0);
    }
    return std::min(period, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::nanoseconds(quiet)));
}

std::optional<ItemIdentity> IdentityOf(const std::optional<platform::ItemState>& state) {
    if (!state) {
        return std::nullopt;
    }
    return ItemIdentity{state->Device, state->Identity};
}

// The identity of each named item in the folder; nullopt for one that went meanwhile.
std::vector<std::optional<ItemIdentity>> IdentitiesOf(const std::u16string& folder,
                                                      const std::vector<std::u16string>& names) {
    std::vector<std::optional<ItemIdentity>> identities;
    identities.reserve(names.size());
    for (const std::u16string& name : names) {
        identities.push_back(IdentityOf(platform::LookAtItem(folder + name)));
    }
    return identities;
}

}  // namespace

SettleQueue::SettleQueue(platform::SettleTimes times, std::u16string desktop, Ready ready,
                         PauseGate* gate)
    : times_(times), desktop_(std::move(desktop)), ready_(std::move(ready)), gate_(gate) {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    ListPresentLocked(names, IdentitiesOf(desktop_, names));
    if (gate_ != nullptr) {
        resumeToken_ = gate_->OnResume([this] {
            std::lock_guard guard(lock_);
            resumed_ = true;
            changed_.notify_one();
        });
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without its thread nothing would ever settle; the owner takes items at once.
    }
}

bool SettleQueue::Started() const {
    return thread_.joinable();
}

SettleQueue::~SettleQueue() {
    Stop();
}

void SettleQueue::Stop() {
    if (gate_ != nullptr) {
        gate_->Forget(resumeToken_);
    }
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t SettleQueue::PendingCount() {
    std::lock_guard guard(lock_);
    return pending_.size();
}

void SettleQueue::ArmLocked(Pending& pending, Clock::time_point due) {
    if (pending.Due != dueOrder_.end()) {
        dueOrder_.erase(pending.Due);
    }
    pending.Due = dueOrder_.emplace(due, pending.Item.DesktopName);
}

void SettleQueue::ForgetLocked(const std::u16string& name) {
    const auto found = pending_.find(name);
    if (found != pending_.end()) {
        if (found->second.Due != dueOrder_.end()) {
            dueOrder_.erase(found->second.Due);
        }
        pending_.erase(found);
    }
}

void SettleQueue::AddLocked(Candidate item, const platform::ItemState& state,
                            Clock::time_point due) {
    auto [at, added] = pending_.try_emplace(item.DesktopName);
    Pending& pending = at->second;
    if (added) {
        pending.Due = dueOrder_.end();
        pending.Item = std::move(item);
    }
    pending.State = state;
    ArmLocked(pending, due);
}

void SettleQueue::CountLockLocked(const std::u16string& name, bool came) {
    const std::u16string owner = LockOwner(name);
    if (owner.empty()) {
        return;
    }
    if (came) {
        // A rename onto a lock file that is there already brings no new lock.
        if (lockFiles_.insert(name).second) {
            ++lockedDocuments_[owner];
        }
    } else if (lockFiles_.erase(name) != 0) {
        if (const auto found = lockedDocuments_.find(owner);
            found != lockedDocuments_.end() && --found->second == 0) {
            lockedDocuments_.erase(found);
        }
    }
}

void SettleQueue::CountDownloadLocked(const std::u16string& name, bool came) {
    if (!IsPartialName(platform::LowerCase(name))) {
        return;
    }
    if (came) {
        partialNames_.insert(name);
    } else {
        partialNames_.erase(name);
    }
}

void SettleQueue::ListPresentLocked(const std::vector<std::u16string>& names,
                                    const std::vector<std::optional<ItemIdentity>>& identities) {
    present_.clear();
    lockFiles_.clear();
    lockedDocuments_.clear();
    partialNames_.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        present_[names[i]] = identities[i];
        CountLockLocked(names[i], true);
        CountDownloadLocked(names[i], true);
    }
}

void SettleQueue::Restart() {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    const std::vector<std::optional<ItemIdentity>> identities = IdentitiesOf(desktop_, names);
    std::lock_guard guard(lock_);
    pending_.clear();
    dueOrder_.clear();
    gone_.clear();
    closedMeanwhile_.clear();
    ListPresentLocked(names, identities);
    changed_.notify_one();
}

bool SettleQueue::LockedLocked(const std::u16string& name) const {
    return lockedDocuments_.count(name) != 0;
}

std::vector<SettleQueue::Arrival> SettleQueue::Resync() {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    // Looked at before the lock is taken, as the intake's items are.
    const std::vector<std::optional<ItemIdentity>> identities = IdentitiesOf(desktop_, names);
    std::lock_guard guard(lock_);
    lockFiles_.clear();
    lockedDocuments_.clear();
    partialNames_.clear();
    for (const std::u16string& name : names) {
        CountLockLocked(name, true);
        CountDownloadLocked(name, true);
    }
    const auto now = Clock::now();
    for (auto& [name, pending] : pending_) {
        if (pending.Due == dueOrder_.end()) {
            ArmLocked(pending, now);
        }
    }
    changed_.notify_one();
    // The items that were not new and whose names went: one found under another name
    // was renamed while the news was lost, and is that rename, not a new item.
    std::map<ItemIdentity, std::u16string> renamedAway;
    const std::unordered_set<std::u16string> listed(names.begin(), names.end());
    for (const auto& [name, identity] : present_) {
        if (identity && listed.count(name) == 0) {
            renamedAway.emplace(*identity, name);
        }
    }
    std::erase_if(present_, [&](const auto& entry) { return listed.count(entry.first) == 0; });
    std::vector<Arrival> arrivals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::u16string& name = names[i];
        // An item being moved is known until its going is seen.
        if (returning_.erase(name) != 0) {
            present_[name] = identities[i];
        } else if (present_.count(name) == 0 && pending_.count(name) == 0 &&
                   handedOn_.count(name) == 0) {
            const auto renamed =
                identities[i] ? renamedAway.find(*identities[i]) : renamedAway.end();
            arrivals.push_back(
                {std::move(name), renamed != renamedAway.end() ? renamed->second : u""});
        }
    }
    return arrivals;
}

SettleQueue::Gone* SettleQueue::WentLocked(const std::u16string& name, Clock::time_point now) {
    const auto went = gone_.find(name);
    if (went == gone_.end() || now - went->second.At > std::chrono::milliseconds(times_.Memory)) {
        return nullptr;
    }
    return &went->second;
}

bool SettleQueue::KeptDocumentLocked(const std::optional<platform::ItemState>& state,
                                     Clock::time_point now) const {
    if (!state) {
        return false;
    }
    const ItemIdentity identity{state->Device, state->Identity};
    const auto memory = std::chrono::milliseconds(times_.Memory);
    return std::any_of(gone_.begin(), gone_.end(), [&](const auto& entry) {
        return entry.second.Document == identity && now - entry.second.At <= memory;
    });
}

bool SettleQueue::AwaitsDownloadLocked(const std::u16string& name,
                                       const platform::ItemState& state) const {
    if (state.Size != 0 || state.Folder) {
        return false;
    }
    return DownloadFor(name, partialNames_);
}

void SettleQueue::Take(const std::vector<NameChange>& changes, std::vector<Candidate> items,
                       Clock::time_point seen) {
    // Looked at before the lock is taken, so that a burst's workers do not queue on it
    // for each other's system calls.
    std::vector<std::optional<platform::ItemState>> states;
    states.reserve(items.size());
    for (const Candidate& item : items) {
        states.push_back(platform::LookAtItem(desktop_ + item.DesktopName));
    }
    const auto now = std::min(seen, Clock::now());
    const auto period = std::chrono::milliseconds(times_.Period);
    std::unordered_set<std::u16string> taken;
    for (const Candidate& item : items) {
        taken.insert(item.DesktopName);
    }
    // Names that came and are not taken, as they are now: they stay, and are known by
    // what they reach after lost news under whatever name they have then, unless the
    // name was waiting.
    std::unordered_map<std::u16string, std::optional<platform::ItemState>> untaken;
    for (const NameChange& change : changes) {
        if (change.What == NameChange::Came && taken.count(change.Name) == 0) {
            untaken.try_emplace(change.Name, platform::LookAtItem(desktop_ + change.Name));
        }
    }
    std::lock_guard guard(lock_);
    // Waiting names that came again where the intake took nothing (a rename while
    // renamed items stay, or the pause): they are new still.
    std::vector<std::u16string> again;
    // In order: a lock file that goes and comes back within one batch is still there.
    for (const NameChange& change : changes) {
        const std::u16string& name = change.Name;
        if (change.What == NameChange::Closed) {
            // A writer let go: the item is looked at once the period has passed since,
            // also when it was found in use before.
            const auto found = pending_.find(name);
            if (found != pending_.end() && found->second.Due != dueOrder_.end()) {
                ArmLocked(found->second, now + period);
            } else if (handedOn_.count(name) != 0) {
                closedMeanwhile_.insert(name);
            }
            continue;
        }
        CountLockLocked(name, change.What == NameChange::Came);
        CountDownloadLocked(name, change.What == NameChange::Came);
        if (change.What == NameChange::Came) {
            // Names that came and are not taken (kept by a pattern, hidden, renamed)
            // stay on the Desktop; a later rename onto one of them is a save of it. A
            // swap of two waiting files brings each name while it still waits.
            if (const auto stays = untaken.find(name); stays != untaken.end()) {
                const Gone* went = WentLocked(name, now);
                if (pending_.count(name) != 0 || (went != nullptr && !went->Kept)) {
                    again.push_back(name);
                } else {
                    present_[name] = IdentityOf(stays->second);
                }
            }
            continue;
        }
        const bool waiting = pending_.count(name) != 0;
        ForgetLocked(name);
        const auto known = present_.find(name);
        const bool kept = known != present_.end();
        std::optional<ItemIdentity> document;
        if (kept) {
            if (!platform::IsHiddenName(name) && !IsPartialName(platform::LowerCase(name))) {
                document = known->second;
            }
            present_.erase(known);
        }
        closedMeanwhile_.erase(name);
        if (handedOn_.erase(name) == 0 && times_.Memory > 0) {
            if (kept || waiting) {
                gone_[name] = {now, kept, document};
            } else if (Gone* went = WentLocked(name, now)) {
                // It came and went within this batch: what went before decides.
                went->At = now;
            } else if (taken.count(name) != 0 ||
                       std::find(again.begin(), again.end(), name) != again.end()) {
                gone_[name] = {now, false, std::nullopt};
            }
        }
        // An application let go of its document: it is looked at again after the period.
        if (const std::u16string owner = LockOwner(name); !owner.empty()) {
            const auto found = pending_.find(owner);
            if (found != pending_.end() && found->second.Due == dueOrder_.end() &&
                !LockedLocked(owner)) {
                ArmLocked(found->second, now + period);
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::u16string& name = items[i].DesktopName;
        if (returning_.erase(name) != 0) {
            present_[name] = IdentityOf(states[i]);
            continue;
        }
        const bool pending = pending_.count(name) != 0;
        // A finished download is an arrival even where the user removed an older file
        // of its name just before; a kept document renamed back from a hidden name is not.
        // The kept documents are searched only then, so that a burst of renames from
        // hidden names costs no walk of what went.
        const Gone* went = WentLocked(name, now);
        const bool savedAgain = went != nullptr && went->Kept &&
                                !(items[i].Finished && !KeptDocumentLocked(states[i], now));
        const bool replacesKept = items[i].Renamed && !pending && present_.count(name) != 0;
        if (!pending && (savedAgain || replacesKept)) {
            present_[name] = IdentityOf(states[i]);
            continue;
        }
        present_.erase(name);
        if (!states[i]) {
            ForgetLocked(name);
            continue;
        }
        // A folder has a quiet wait of its own.
        AddLocked(std::move(items[i]), *states[i], states[i]->Folder ? now : now + period);
    }
    // Taken as the intake would have taken them: the name passed its rules when it
    // first came. A swap within one batch reports a name that came and then went while
    // it is there all along, so what is there now decides.
    for (const std::u16string& name : again) {
        const std::optional<platform::ItemState>& state = untaken.at(name);
        if (!state) {
            continue;
        }
        present_.erase(name);
        AddLocked({platform::LowerCase(name), name, true}, *state,
                  state->Folder ? now : now + period);
    }
    changed_.notify_one();
}

void SettleQueue::Expect(const std::u16string& name) {
    std::lock_guard guard(lock_);
    returning_.insert(name);
}

void SettleQueue::Unexpect(const std::u16string& name) {
    std::lock_guard guard(lock_);
    returning_.erase(name);
}

std::unordered_set<std::u16string> SettleQueue::Waiting() {
    std::lock_guard guard(lock_);
    std::unordered_set<std::u16string> names;
    names.reserve(pending_.size() + handedOn_.size());
    for (const auto& [name, pending] : pending_) {
        names.insert(name);
    }
    for (const auto& [name, when] : handedOn_) {
        names.insert(name);
    }
    return names;
}

void SettleQueue::Requeue(Candidate item) {
    TakeBack(std::move(item), false);
}

void SettleQueue::Hold(Candidate item) {
    TakeBack(std::move(item), true);
}

void SettleQueue::TakeBack(Candidate item, bool atOnce) {
    const std::optional<platform::ItemState> state =
        platform::LookAtItem(desktop_ + item.DesktopName);
    if (!state) {
        return;
    }
    std::lock_guard guard(lock_);
    handedOn_.erase(item.DesktopName);
    const bool closed = closedMeanwhile_.erase(item.DesktopName) != 0;
    if (pending_.count(item.DesktopName) == 0) {
        const auto wait = std::chrono::milliseconds(atOnce   ? 0
                                                    : closed ? times_.Period
                                                             : times_.Busy);
        AddLocked(std::move(item), *state, Clock::now() + wait);
        changed_.notify_one();
    }
}

void SettleQueue::Run() {
    platform::NameThisThread(u"Settle Queue");
    platform::WakeThisThreadOnTime();
    const auto period = std::chrono::milliseconds(times_.Period);
    // A handed-on item whose going was never seen (its move failed) is forgotten after
    // a while, so that the table cannot grow without end.
    const auto remembered =
        std::max(std::chrono::milliseconds(times_.Memory), std::chrono::milliseconds(60000));
    auto lastPrune = Clock::now();
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (resumed_) {
            // Told while this thread was busy: no wait, the held items are due now.
        } else if (dueOrder_.empty()) {
            changed_.wait(guard);
        } else {
            // A copy: the entry, and the key in it, may be gone by the time the wait ends.
            const Clock::time_point due = dueOrder_.begin()->first;
            changed_.wait_until(guard, due);
        }
        if (stopping_) {
            break;
        }
        const auto now = Clock::now();
        if (resumed_) {
            resumed_ = false;
            // Looked at again, by the same rules: one changed meanwhile settles anew,
            // one still locked is parked again.
            for (auto& [name, pending] : pending_) {
                if (pending.Due == dueOrder_.end()) {
                    ArmLocked(pending, now);
                }
            }
        }
        if (now - lastPrune >= period) {
            const auto memory = std::chrono::milliseconds(times_.Memory);
            std::erase_if(gone_, [&](const auto& entry) { return now - entry.second.At > memory; });
            std::erase_if(handedOn_,
                          [&](const auto& entry) { return now - entry.second > remembered; });
            std::erase_if(closedMeanwhile_,
                          [&](const auto& name) { return handedOn_.count(name) == 0; });
            lastPrune = now;
        }
        // Due items are looked at in chunks, outside the lock, and each chunk is handed on
        // at once: the intake goes on meanwhile, and the first moves overlap the looks
        // at the rest of a burst.
        while (!stopping_ && !dueOrder_.empty() && dueOrder_.begin()->first <= now) {
            struct Look {
                std::u16string Name;
                platform::ItemState Seen;
                std::optional<platform::ItemState> Now;
            };
            std::vector<Look> looks;
            while (looks.size() < LookChunk && !dueOrder_.empty() &&
                   dueOrder_.begin()->first <= now) {
                const std::u16string name = dueOrder_.begin()->second;
                dueOrder_.erase(dueOrder_.begin());
                Pending& pending = pending_.at(name);
                pending.Due = dueOrder_.end();
                looks.push_back({name, pending.State, std::nullopt});
            }
            guard.unlock();
            for (Look& look : looks) {
                look.Now = platform::LookAtItem(desktop_ + look.Name);
            }
            guard.lock();
            std::vector<Candidate> settled;
            for (Look& look : looks) {
                const auto found = pending_.find(look.Name);
                // Gone meanwhile, or news came for it while it was looked at: the news
                // decide.
                if (found == pending_.end() || found->second.Due != dueOrder_.end()) {
                    continue;
                }
                Pending& pending = found->second;
                if (!look.Now) {
                    pending_.erase(found);
                    // Still new, should its name come again before the news of its going.
                    if (times_.Memory > 0) {
                        gone_[look.Name] = {now, false, std::nullopt};
                    }
                } else if (*look.Now != look.Seen) {
                    pending.State = *look.Now;
                    ArmLocked(pending, now + period - QuietSince(*look.Now, period));
                } else if (AwaitsDownloadLocked(look.Name, *look.Now)) {
                    // A download's progress is in another file: looked at again later.
                    ArmLocked(pending, now + period);
                } else if (!look.Now->Folder && LockedLocked(look.Name)) {
                    // Parked until the lock's removal comes in.
                } else if (gate_ != nullptr && gate_->Holds()) {
                    // Parked until the pause ends; asked under the lock, so that a resume
                    // told meanwhile finds it parked.
                } else {
                    handedOn_[look.Name] = now;
                    settled.push_back(std::move(pending.Item));
                    pending_.erase(found);
                }
            }
            if (!settled.empty()) {
                guard.unlock();
                ready_(std::move(settled));
                guard.lock();
            }
        }
    }
}

}  // namespace skivora
