#include "engine/ThreadSet.h"

#include <cerrno>
#include <system_error>

#include "engine/QuietWait.h"

namespace skivora {

ThreadSet::ThreadSet(std::size_t maxThreads)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), folders_(std::make_unique<QuietWait>(*this)) {}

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

void ThreadSet::Work(Entry& entry) {
    std::unique_lock guard(lock_);
    for (;;) {
        if (!waiting_.empty()) {
            std::function<void()> body = std::move(waiting_.front());
            waiting_.pop_front();
            guard.unlock();
            body();
            // The job's captures (a batch's buffer, the settings it holds) go before the
            // thread parks, not when the next job arrives.
            body = nullptr;
            guard.lock();
            if (--busy_ == 0) {
                idle_.notify_all();
            }
            continue;
        }
        // A thread leaves only with the line empty, so a job in line always has a live
        // thread to take it, even during the close.
        if (closing_ || parked_ >= MaxParked) {
            entry.Done = true;
            --live_;
            return;
        }
        ++parked_;
        jobReady_.wait(guard, [this] { return closing_ || !waiting_.empty(); });
        --parked_;
    }
}

void ThreadSet::Spawn(std::function<void()> body, Refusal refused) {
    std::list<Entry> finished;
    platform::ErrorCode refusal = 0;
    {
        std::lock_guard guard(lock_);
        ReapLocked(finished);
        waiting_.push_back(std::move(body));
        ++busy_;
        // Parked threads that were woken but have not yet taken their job still count
        // as parked, so each job in line has its own parked thread or none.
        if (parked_ >= waiting_.size()) {
            jobReady_.notify_one();
        } else if (live_ < maxThreads_) {
            threads_.emplace_back();
            Entry& entry = threads_.back();
            try {
                entry.Thread = std::thread([this, &entry] { Work(entry); });
                ++live_;
            } catch (const std::system_error& error) {
                threads_.pop_back();
                // With a thread still running the job waits for it; with none, nobody
                // would ever take it.
                if (live_ == 0) {
                    waiting_.pop_back();
                    if (--busy_ == 0) {
                        idle_.notify_all();
                    }
                    refusal = error.code().value() != 0 ? error.code().value() : EAGAIN;
                }
            }
        }
    }
    // Joined outside the lock: a finished thread still takes it on its way out.
    for (Entry& entry : finished) {
        entry.Thread.join();
    }
    if (refusal != 0 && refused) {
        refused(refusal);
    }
}

void ThreadSet::JoinAll() {
    // The waits end first, so that no folder waits for a quiet the program will not
    // see, and a job that starts a wait meanwhile has it end at once.
    folders_->Close();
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
                break;
            }
            all.splice(all.end(), threads_);
        }
        for (Entry& entry : all) {
            entry.Thread.join();
        }
    }
    folders_->Reopen();
}

bool ThreadSet::WaitIdle(std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, deadline, [this] { return busy_ == 0; });
}

void ThreadSet::Hold() {
    std::lock_guard guard(lock_);
    ++busy_;
}

void ThreadSet::Release() {
    std::lock_guard guard(lock_);
    if (--busy_ == 0) {
        idle_.notify_all();
    }
}

}  // namespace skivora
