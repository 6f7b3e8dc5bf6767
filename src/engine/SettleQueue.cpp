#include "engine/SettleQueue.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
    : times_(times),
      desktop_(std::move(desktop)),
      ready_(std::move(ready)),
      memory_(std::chrono::milliseconds(times.Memory)),
      handedOn_(std::chrono::milliseconds(times.Memory)),
      gate_(gate) {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    memory_.Restart(names, IdentitiesOf(desktop_, names));
    work_.Recount(names);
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
    return due_.Size();
}

void SettleQueue::Restart() {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    const std::vector<std::optional<ItemIdentity>> identities = IdentitiesOf(desktop_, names);
    std::lock_guard guard(lock_);
    due_.Clear();
    handedOn_.Restart();
    memory_.Restart(names, identities);
    work_.Recount(names);
    changed_.notify_one();
}

std::vector<SettleQueue::Arrival> SettleQueue::Resync() {
    std::vector<std::u16string> names;
    platform::ListFolder(desktop_, names);
    // Looked at before the lock is taken, as the intake's items are.
    const std::vector<std::optional<ItemIdentity>> identities = IdentitiesOf(desktop_, names);
    std::lock_guard guard(lock_);
    work_.Recount(names);
    due_.ArmParked(Clock::now());
    changed_.notify_one();
    const std::map<ItemIdentity, std::u16string> renamedAway =
        memory_.Follow(std::unordered_set<std::u16string>(names.begin(), names.end()));
    std::vector<Arrival> arrivals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::u16string& name = names[i];
        // An item being moved is known until its going is seen.
        if (!memory_.Returned(name, identities[i]) && !memory_.Kept(name) && !due_.Waiting(name) &&
            !handedOn_.Has(name)) {
            const auto renamed =
                identities[i] ? renamedAway.find(*identities[i]) : renamedAway.end();
            arrivals.push_back(
                {std::move(name), renamed != renamedAway.end() ? renamed->second : u""});
        }
    }
    return arrivals;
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
            if (due_.Armed(name)) {
                due_.Arm(name, now + period);
            } else {
                handedOn_.Closed(name);
            }
            continue;
        }
        work_.Count(name, change.What == NameChange::Came);
        if (change.What == NameChange::Came) {
            // Names that came and are not taken (kept by a pattern, hidden, renamed)
            // stay on the Desktop; a later rename onto one of them is a save of it. A
            // swap of two waiting files brings each name while it still waits.
            if (const auto stays = untaken.find(name); stays != untaken.end()) {
                if (due_.Waiting(name) || memory_.ComesAgainNew(name, now)) {
                    again.push_back(name);
                } else {
                    memory_.Keep(name, IdentityOf(stays->second));
                }
            }
            continue;
        }
        const bool waiting = due_.Forget(name);
        const bool handedOn = handedOn_.Went(name);
        const bool cameNew =
            taken.count(name) != 0 || std::find(again.begin(), again.end(), name) != again.end();
        memory_.Went(name, now, {.Waiting = waiting, .HandedOn = handedOn, .CameNew = cameNew});
        // An application let go of its document: it is looked at again after the period.
        if (const std::u16string owner = LockOwner(name);
            !owner.empty() && due_.Parked(owner) && !work_.HeldByLock(owner)) {
            due_.Arm(owner, now + period);
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::u16string& name = items[i].DesktopName;
        if (memory_.Returned(name, IdentityOf(states[i]))) {
            continue;
        }
        if (!due_.Waiting(name) && memory_.SavedAgain(items[i], states[i], now)) {
            memory_.Keep(name, IdentityOf(states[i]));
            continue;
        }
        memory_.Drop(name);
        if (!states[i]) {
            // It came and went again before it could be looked at; the news of that
            // going may come in a later batch. It was new, so its name is remembered as
            // a waiting one that went: should it come again, by a rename that is not
            // taken, it is still new and does not stay as a kept item.
            due_.Forget(name);
            memory_.LostWhileWaiting(name, now);
            continue;
        }
        // A folder has a quiet wait of its own.
        due_.Add(std::move(items[i]), *states[i], states[i]->Folder ? now : now + period);
    }
    // Taken as the intake would have taken them: the name passed its rules when it
    // first came. A swap within one batch reports a name that came and then went while
    // it is there all along, so what is there now decides.
    for (const std::u16string& name : again) {
        const std::optional<platform::ItemState>& state = untaken.at(name);
        if (!state) {
            memory_.LostWhileWaiting(name, now);
            continue;
        }
        memory_.Drop(name);
        due_.Add({platform::LowerCase(name), name, true}, *state,
                 state->Folder ? now : now + period);
    }
    changed_.notify_one();
}

void SettleQueue::Expect(const std::u16string& name) {
    std::lock_guard guard(lock_);
    memory_.Expect(name);
}

void SettleQueue::Unexpect(const std::u16string& name) {
    std::lock_guard guard(lock_);
    memory_.Unexpect(name);
}

std::unordered_set<std::u16string> SettleQueue::Waiting() {
    std::lock_guard guard(lock_);
    std::unordered_set<std::u16string> names;
    due_.AddNamesTo(names);
    handedOn_.AddNamesTo(names);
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
    const bool closed = handedOn_.TakeBack(item.DesktopName);
    if (!due_.Waiting(item.DesktopName)) {
        const auto wait = std::chrono::milliseconds(atOnce   ? 0
                                                    : closed ? times_.Period
                                                             : times_.Busy);
        due_.Add(std::move(item), *state, Clock::now() + wait);
        changed_.notify_one();
    }
}

void SettleQueue::Run() {
    platform::NameThisThread(u"Settle Queue");
    platform::WakeThisThreadOnTime();
    const auto period = std::chrono::milliseconds(times_.Period);
    auto lastPrune = Clock::now();
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (resumed_) {
            // Told while this thread was busy: no wait, the held items are due now.
        } else if (const std::optional<Clock::time_point> due = due_.NextDue()) {
            changed_.wait_until(guard, *due);
        } else {
            changed_.wait(guard);
        }
        if (stopping_) {
            break;
        }
        const auto now = Clock::now();
        if (resumed_) {
            resumed_ = false;
            // Looked at again, by the same rules: one changed meanwhile settles anew,
            // one still locked is parked again.
            due_.ArmParked(now);
        }
        if (now - lastPrune >= period) {
            memory_.Prune(now);
            handedOn_.Prune(now);
            lastPrune = now;
        }
        // Due items are looked at in chunks, outside the lock, and each chunk is handed on
        // at once: the intake goes on meanwhile, and the first moves overlap the looks
        // at the rest of a burst.
        while (!stopping_) {
            const std::vector<DueQueue::Due> looks = due_.TakeDue(now, LookChunk);
            if (looks.empty()) {
                break;
            }
            std::vector<std::optional<platform::ItemState>> found(looks.size());
            guard.unlock();
            for (std::size_t i = 0; i < looks.size(); ++i) {
                found[i] = platform::LookAtItem(desktop_ + looks[i].Name);
            }
            guard.lock();
            std::vector<Candidate> settled;
            for (std::size_t i = 0; i < looks.size(); ++i) {
                const std::u16string& name = looks[i].Name;
                // Gone meanwhile, or news came for it while it was looked at: the news
                // decide.
                if (!due_.Parked(name)) {
                    continue;
                }
                if (!found[i]) {
                    due_.Forget(name);
                    memory_.LostWhileWaiting(name, now);
                } else if (*found[i] != looks[i].Seen) {
                    due_.Changed(name, *found[i], now + period - QuietSince(*found[i], period));
                } else if (work_.AwaitsDownload(name, *found[i])) {
                    // A download's progress is in another file: looked at again later.
                    due_.Arm(name, now + period);
                } else if (!found[i]->Folder && work_.HeldByLock(name)) {
                    // Parked until the lock's removal comes in.
                } else if (gate_ != nullptr && gate_->Holds()) {
                    // Parked until the pause ends; asked under the lock, so that a resume
                    // told meanwhile finds it parked.
                } else {
                    handedOn_.Hand(name, now);
                    settled.push_back(due_.Settle(name));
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
