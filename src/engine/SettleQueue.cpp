#include "engine/SettleQueue.h"

#include <algorithm>

namespace skivora {

namespace {

// The document that an application's lock file stands for, or empty for any other
// name: LibreOffice's ".~lock.<name>#", Emacs's ".#<name>", vim's ".<name>.swp".
std::u16string LockOwner(const std::u16string& name) {
    auto strip = [&](std::u16string_view prefix, std::u16string_view suffix) {
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        }
        return std::u16string();
    };
    for (auto [prefix, suffix] :
         {std::pair{u".~lock.", u"#"}, std::pair{u".#", u""}, std::pair{u".", u".swp"}}) {
        if (std::u16string owner = strip(prefix, suffix); !owner.empty()) {
            return owner;
        }
    }
    return {};
}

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

}  // namespace

SettleQueue::SettleQueue(platform::SettleTimes times, Ready ready)
    : times_(times), ready_(std::move(ready)), thread_([this] { Run(); }) {}

SettleQueue::~SettleQueue() {
    Stop();
}

void SettleQueue::Stop() {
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

void SettleQueue::Take(const std::u16string& desktop, const std::vector<std::u16string>& gone,
                       std::vector<Candidate> items) {
    // Looked at before the lock is taken, so that a burst's workers do not queue on it
    // for each other's system calls.
    std::vector<std::optional<platform::ItemState>> states;
    states.reserve(items.size());
    for (const Candidate& item : items) {
        states.push_back(platform::LookAtItem(desktop + item.DesktopName));
    }
    const auto now = Clock::now();
    const auto period = std::chrono::milliseconds(times_.Period);
    std::lock_guard guard(lock_);
    for (const std::u16string& name : gone) {
        ForgetLocked(name);
        if (times_.Memory > 0) {
            gone_[name] = now;
        }
        // An application let go of its document: it is looked at again after the period.
        if (const std::u16string owner = LockOwner(name); !owner.empty()) {
            const auto found = pending_.find(owner);
            if (found != pending_.end() && found->second.Due == dueOrder_.end()) {
                ArmLocked(found->second, now + period);
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::u16string& name = items[i].DesktopName;
        if (const auto went = gone_.find(name);
            went != gone_.end() && now - went->second <= std::chrono::milliseconds(times_.Memory)) {
            continue;
        }
        if (!states[i]) {
            ForgetLocked(name);
            continue;
        }
        auto [at, added] = pending_.try_emplace(name);
        Pending& pending = at->second;
        if (added) {
            pending.Due = dueOrder_.end();
            pending.Path = desktop + name;
            pending.Item = std::move(items[i]);
        }
        pending.State = *states[i];
        // A folder has a quiet wait of its own.
        ArmLocked(pending, pending.State.Folder ? now : now + period);
    }
    changed_.notify_one();
}

void SettleQueue::Run() {
    const auto period = std::chrono::milliseconds(times_.Period);
    const auto memory = std::chrono::milliseconds(times_.Memory);
    auto lastPrune = Clock::now();
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (dueOrder_.empty()) {
            changed_.wait(guard);
        } else {
            changed_.wait_until(guard, dueOrder_.begin()->first);
        }
        if (stopping_) {
            break;
        }
        const auto now = Clock::now();
        if (!gone_.empty() && now - lastPrune >= memory) {
            std::erase_if(gone_, [&](const auto& entry) { return now - entry.second > memory; });
            lastPrune = now;
        }
        std::vector<Candidate> settled;
        while (!dueOrder_.empty() && dueOrder_.begin()->first <= now) {
            const std::u16string name = dueOrder_.begin()->second;
            dueOrder_.erase(dueOrder_.begin());
            Pending& pending = pending_.at(name);
            pending.Due = dueOrder_.end();
            const std::optional<platform::ItemState> state = platform::LookAtItem(pending.Path);
            if (!state) {
                pending_.erase(name);
            } else if (*state != pending.State) {
                pending.State = *state;
                ArmLocked(pending, now + period - QuietSince(*state, period));
            } else if (!state->Folder &&
                       platform::LockedByApplication(
                           pending.Path.substr(0, pending.Path.size() - name.size()), name)) {
                // Parked until the lock's removal comes in.
            } else {
                settled.push_back(std::move(pending.Item));
                pending_.erase(name);
            }
        }
        if (!settled.empty()) {
            guard.unlock();
            ready_(std::move(settled));
            guard.lock();
        }
    }
}

}  // namespace skivora
