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

void ThreadSet::Spawn(std::function<void()> body) {
    std::list<Entry> finished;
    {
        std::lock_guard guard(lock_);
        ReapLocked(finished);
        threads_.emplace_back();
        Entry& entry = threads_.back();
        entry.Thread = std::thread([this, &entry, body = std::move(body)] {
            body();
            std::lock_guard done(lock_);
            entry.Done = true;
            idle_.notify_all();
        });
    }
    // Joined outside the lock: a finished thread still takes it on its way out.
    for (Entry& entry : finished) {
        entry.Thread.join();
    }
}

void ThreadSet::JoinAll() {
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard guard(lock_);
            if (threads_.empty()) {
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
    return idle_.wait_for(guard, deadline, [this] {
        for (const Entry& entry : threads_) {
            if (!entry.Done) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace skivora
