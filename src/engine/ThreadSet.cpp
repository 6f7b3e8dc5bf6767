#include "engine/ThreadSet.h"

namespace skivora {

ThreadSet::~ThreadSet() {
    JoinAll();
}

void ThreadSet::ReapLocked(std::list<Entry>& finished) {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->Done) {
            auto next = std::next(it);
            finished.splice(finished.end(), threads_, it);
            it = next;
        } else {
            ++it;
        }
    }
}

void ThreadSet::Work(Entry& entry, std::function<void()> body) {
    for (;;) {
        body();
        // The job's captures (a batch's buffer, the settings it holds) go before the
        // thread parks, not when the next job arrives.
        body = nullptr;
        std::unique_lock guard(lock_);
        if (--busy_ == 0) {
            idle_.notify_all();
        }
        if (closing_ || parked_ >= MaxParked) {
            entry.Done = true;
            return;
        }
        ++parked_;
        jobReady_.wait(guard, [this] { return closing_ || !handed_.empty(); });
        --parked_;
        // A job handed over before the close is still run: its owner counts on it.
        if (handed_.empty()) {
            entry.Done = true;
            return;
        }
        body = std::move(handed_.front());
        handed_.pop_front();
    }
}

void ThreadSet::Spawn(std::function<void()> body) {
    std::list<Entry> finished;
    {
        std::lock_guard guard(lock_);
        ReapLocked(finished);
        ++busy_;
        if (!closing_ && parked_ > handed_.size()) {
            handed_.push_back(std::move(body));
            jobReady_.notify_one();
        } else {
            threads_.emplace_back();
            Entry& entry = threads_.back();
            entry.Thread = std::thread(
                [this, &entry, body = std::move(body)]() mutable { Work(entry, std::move(body)); });
        }
    }
    // Joined outside the lock: a finished thread still takes it on its way out.
    for (Entry& entry : finished) {
        entry.Thread.join();
    }
}

void ThreadSet::JoinAll() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    jobReady_.notify_all();
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard guard(lock_);
            if (threads_.empty()) {
                // Every thread is gone, so the set can start over.
                closing_ = false;
                return;
            }
            all.splice(all.end(), threads_);
        }
        for (Entry& entry : all) {
            entry.Thread.join();
        }
    }
}

bool ThreadSet::WaitIdle(std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, deadline, [this] { return busy_ == 0; });
}

}  // namespace skivora
