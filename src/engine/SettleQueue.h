#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/Candidate.h"
#include "platform/Files.h"

namespace skivora {

// Holds new Desktop items until they have stayed unchanged for the settle period, so
// that a file an application is still writing, or is about to replace, is never
// taken. An item that goes meanwhile is forgotten without a word; an item that an
// application's lock file holds waits, without a time limit, until the lock goes. A
// name that went a moment before it came again is the same item saved again, and is
// left where it is. Settled items are handed on together, on the queue's own thread.
class SettleQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Ready = std::function<void(std::vector<Candidate>)>;

    SettleQueue(platform::SettleTimes times, Ready ready);
    ~SettleQueue();
    SettleQueue(const SettleQueue&) = delete;
    SettleQueue& operator=(const SettleQueue&) = delete;

    // One batch's news: the names that went (removed or renamed away) and the new
    // items, found in the folder at desktop.
    void Take(const std::u16string& desktop, const std::vector<std::u16string>& gone,
              std::vector<Candidate> items);

    // Ends the wait; items still pending stay where they are. Ready is not called after.
    void Stop();

    // How many items are waiting (for tests that need to know one was seen).
    std::size_t PendingCount();

private:
    struct Pending {
        Candidate Item;
        std::u16string Path;
        platform::ItemState State;
        // Where the item sits in dueOrder_; end() while an application's lock holds it.
        std::multimap<Clock::time_point, std::u16string>::iterator Due;
    };

    void Run();
    void ArmLocked(Pending& pending, Clock::time_point due);
    void ForgetLocked(const std::u16string& name);

    const platform::SettleTimes times_;
    const Ready ready_;
    std::mutex lock_;
    std::condition_variable changed_;
    // By the name on the Desktop, exactly as recorded.
    std::unordered_map<std::u16string, Pending> pending_;
    std::multimap<Clock::time_point, std::u16string> dueOrder_;
    std::unordered_map<std::u16string, Clock::time_point> gone_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace skivora
