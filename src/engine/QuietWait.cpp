/*
 * Each waiting folder has a deadline that every change inside it pushes back, and a single loop
 * sleeps until the earliest one. Add puts the folder under the watch, enters it in the table and
 * wakes the loop, starting the thread first if none runs. Run hands due folders to the thread set
 * and, when it ends, tells the remaining waiters why. The table, the flags and the watch are
 * shared under lock_, which is released while sleeping and while calling out to Quiet or Ended.
 */
#include "engine/QuietWait.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "engine/ReportText.h"
#include "engine/ThreadSet.h"
#include "platform/Process.h"

namespace skivora {

QuietWait::QuietWait(ThreadSet& threads) : threads_(threads) {}

// The listener captures this object, so it is taken off the gate before anything is torn down.
// Only gateLock_ is held for that, since the listener itself takes lock_.
QuietWait::~QuietWait() {
    {
        std::lock_guard guard(gateLock_);
        if (PauseGate* gate = gate_.load()) {
            gate->Forget(resumeToken_);
        }
    }
    Close();
}

QuietWait::Clock::time_point QuietWait::DeadlineFrom(Clock::time_point now, Waiter& waiter) {
    // A negative delay counts as zero, which makes the folder due at the next pass. Delay is
    // called with lock_ held, so an implementation must not call back into this object.
    return now + std::chrono::milliseconds(std::max<std::int32_t>(0, waiter.Delay()));
}

platform::ErrorCode QuietWait::Add(std::shared_ptr<Waiter> waiter, const std::u16string& folder,
                                   const platform::StopSignal& stop, PauseGate* gate) {
    if (gate != nullptr) {
        std::lock_guard gateGuard(gateLock_);
        if (gate_.load() == nullptr) {
            resumeToken_ = gate->OnResume([this] {
                std::lock_guard guard(lock_);
                resumed_ = true;
                if (watch_) {
                    watch_->Wake();
                }
            });
            // Stored only after the listener is registered, so a folder that Run holds because of
            // this gate has a listener to release it.
            gate_.store(gate);
        }
    }
    std::lock_guard guard(lock_);
    if (closed_ || stop.IsRaised()) {
        return StoppedCode();
    }
    if (!running_) {
        // A thread that ended after the stop no longer takes the lock.
        if (thread_.joinable()) {
            thread_.join();
        }
        auto watch = std::make_unique<platform::TreeWatch>();
        if (const platform::ErrorCode error = watch->Open()) {
            return error;
        }
        watch_ = std::move(watch);
        try {
            // The thread keeps a reference to the stop signal of the Add that started it, so that
            // signal must outlive the thread. It then governs the folders added later too.
            thread_ = std::thread([this, &stop] { Run(stop); });
        } catch (const std::system_error& error) {
            watch_.reset();
            return error.code().value() != 0 ? error.code().value() : EAGAIN;
        }
        running_ = true;
    }
    // Numbers are not reused, even after a failed Add, so a late report about a removed folder
    // cannot be taken for a newer one.
    const platform::TreeWatch::Tree tree = next_++;
    if (const platform::ErrorCode error = watch_->Add(tree, folder, stop)) {
        return error;
    }
    waiting_[tree] = {std::move(waiter), {}};
    waiting_[tree].deadline = DeadlineFrom(Clock::now(), *waiting_[tree].waiter);
    // Counts the waiting folder in the set. Run gives this back with one Release, whether the wait
    // ends in Quiet or in Ended.
    threads_.Hold();
    // The waiting thread may be asleep until a later deadline than this one.
    watch_->Wake();
    return 0;
}

void QuietWait::Run(const platform::StopSignal& stop) {
    platform::NameThisThread(u"Folder Quiet Wait");
    std::vector<platform::TreeWatch::Tree> changed;
    std::vector<std::shared_ptr<Waiter>> quiet;
    platform::ErrorCode failure = 0;
    std::unique_lock guard(lock_);
    while (!closed_ && !stop.IsRaised()) {
        const auto now = Clock::now();
        // A deadline of max marks a folder held by the pause. Setting it to now makes it due in
        // this same pass, unless the gate holds again.
        if (resumed_) {
            resumed_ = false;
            for (auto& [tree, entry] : waiting_) {
                if (entry.deadline == Clock::time_point::max()) {
                    entry.deadline = now;
                }
            }
        }
        PauseGate* const gate = gate_.load();
        auto earliest = Clock::time_point::max();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->second.deadline <= now && gate != nullptr && gate->Holds()) {
                // Held until the pause ends; a change inside meanwhile starts its delay
                // again, and it is held again when that ends.
                it->second.deadline = Clock::time_point::max();
                ++it;
            } else if (it->second.deadline <= now) {
                watch_->Remove(it->first);
                quiet.push_back(std::move(it->second.waiter));
                it = waiting_.erase(it);
            } else {
                earliest = std::min(earliest, it->second.deadline);
                ++it;
            }
        }
        if (!quiet.empty()) {
            guard.unlock();
            for (const std::shared_ptr<Waiter>& waiter : quiet) {
                threads_.Spawn([waiter] { waiter->Quiet(); },
                               [waiter](platform::ErrorCode error) { waiter->Ended(error); });
                // Released after the job is counted, so the set never looks idle between.
                threads_.Release();
            }
            quiet.clear();
            guard.lock();
            // Time has passed while the lock was open and folders may have been added, so the
            // deadlines are looked at afresh before sleeping.
            continue;
        }

        // Stays -1 when no folder has a deadline ahead, because none waits or all are held. A
        // change, a Wake or the stop then ends the sleep.
        std::int32_t timeout = -1;
        if (earliest != Clock::time_point::max()) {
            // Rounded up, so that the wake-up finds the deadline passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
            // With 2.3 ms left the timeout is 3. A wait too long for the type is cut to its
            // maximum, and the loop simply sleeps again.
            timeout = static_cast<std::int32_t>(
                std::min<long long>(left, std::numeric_limits<std::int32_t>::max()));
        }
        // Add, Count and Close need the lock during the sleep. The watch stays valid without it,
        // because Close drops it only after joining this thread.
        guard.unlock();
        platform::ErrorCode error = 0;
        const auto result = watch_->Wait(timeout, stop, error);
        guard.lock();
        if (result == platform::TreeWatch::Result::Failed) {
            failure = error;
            break;
        }
        changed.clear();
        if (const platform::ErrorCode readError = watch_->Read(changed)) {
            failure = readError;
            break;
        }
        const auto changedAt = Clock::now();
        for (const platform::TreeWatch::Tree tree : changed) {
            // A folder may have left the table since the change was noted. For a held folder this
            // replaces max with a real deadline.
            if (const auto found = waiting_.find(tree); found != waiting_.end()) {
                found->second.deadline = DeadlineFrom(changedAt, *found->second.waiter);
            }
        }
    }

    std::vector<std::shared_ptr<Waiter>> ended;
    for (auto& [tree, entry] : waiting_) {
        watch_->Remove(tree);
        ended.push_back(std::move(entry.waiter));
    }
    waiting_.clear();
    running_ = false;
    guard.unlock();
    // From here on the thread takes the lock no more, so it may be joined under it.
    const platform::ErrorCode code = failure != 0 ? failure : StoppedCode();
    for (const std::shared_ptr<Waiter>& waiter : ended) {
        waiter->Ended(code);
        threads_.Release();
    }
}

void QuietWait::Close() {
    // Run needs lock_ to finish, so the thread is moved out under the lock and joined without it.
    // A later Close finds nothing to join.
    std::thread ending;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        if (watch_) {
            watch_->Wake();
        }
        ending = std::move(thread_);
    }
    if (ending.joinable()) {
        ending.join();
    }
    std::lock_guard guard(lock_);
    watch_.reset();
}

void QuietWait::Reopen() {
    std::lock_guard guard(lock_);
    closed_ = false;
}

std::size_t QuietWait::Count() {
    std::lock_guard guard(lock_);
    return waiting_.size();
}

}  // namespace skivora
