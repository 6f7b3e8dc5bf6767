#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Candidate.h"
#include "engine/DueQueue.h"
#include "engine/HandedOnItems.h"
#include "engine/NameMemory.h"
#include "engine/ReturnListener.h"
#include "engine/WorkInProgress.h"
#include "platform/Files.h"
#include "settings/PauseGate.h"

namespace skivora {

// Holds new Desktop items until they have stayed unchanged for the settle period, so
// that a file an application is still writing, or is about to replace, is never
// taken. An item that goes meanwhile is forgotten without a word; an item that an
// application's lock file holds waits, without a time limit, until the lock goes; an
// empty file waits while a download that will replace it is unfinished beside it (see
// WorkInProgress). An item saved again, or brought back by the program, is not new and
// is left where it is (see NameMemory).
// Settled items are handed on together, on the queue's own thread.
class SettleQueue final : public ReturnListener {
public:
    using Clock = std::chrono::steady_clock;
    using Ready = std::function<void(std::vector<Candidate>)>;

    // desktop is the watched folder, whose items at this moment are not new. The queue
    // only looks at items, never acts on them, so the folder's plain path serves: the
    // pinned one costs a walk through /proc for every look. While the gate is paused,
    // a settled item is held instead of handed on, and looked at again once it lifts.
    SettleQueue(platform::SettleTimes times, std::u16string desktop, Ready ready,
                PauseGate* gate = nullptr);
    ~SettleQueue();
    SettleQueue(const SettleQueue&) = delete;
    SettleQueue& operator=(const SettleQueue&) = delete;

    // One batch's news: every name that came or went (removed or renamed away), in the
    // order the system reported them, since the lock files and partial downloads are
    // counted from them; and of those that came the new items to take. seen is when the
    // batch was read: the period counts from there, never from a moment before the news.
    void Take(const std::vector<NameChange>& changes, std::vector<Candidate> items,
              Clock::time_point seen = Clock::now());
    // News was lost (the system's queue overflowed): the Desktop itself is listed once.
    // The lock files are counted again, items they no longer hold are looked at again,
    // and what went is forgotten. Returns the names on the Desktop that the queue does
    // not know, which came meanwhile: the caller takes them in as news, by the same
    // rules as live news. An item that was not new and was renamed meanwhile is known
    // by its identity under its new name, and comes with its old one: it is that
    // rename, which keeps it on the Desktop unless renamed items are taken.
    struct Arrival {
        std::u16string Name;
        std::u16string OldName;  // empty: a new item
    };
    std::vector<Arrival> Resync();
    // The Desktop was made again (by a sync tool, a restore): what it holds now is not
    // new, as at the start, and nothing that waited in the old one is taken.
    void Restart();
    // An item handed on that turned out to be in use: it waits again, without a word,
    // until a writer closes it, or for the busy time (a reader's close brings no news):
    // a file held open for days costs a table entry and a look now and then.
    void Requeue(Candidate item);
    // An item handed on that was not started because a pause began meanwhile: it is
    // looked at again at once, and so held until the pause ends.
    void Hold(Candidate item);

    // An item about to come back onto the Desktop by the program's own doing (undo): its
    // coming is not an arrival, and it stays. Unexpect when it did not come after all.
    void Expect(const std::u16string& name) override;
    void Unexpect(const std::u16string& name) override;

    // The names of the items that wait here, and of those handed on whose going has not
    // been seen yet: a tidy of the Desktop leaves them to the queue.
    std::unordered_set<std::u16string> Waiting();

    // False when the system would not start the queue's thread (a process limit).
    bool Started() const;

    // Ends the wait; items still pending stay where they are. Ready is not called after.
    void Stop();

    // How many items are waiting (for tests that need to know one was seen).
    std::size_t PendingCount();

private:
    // How many due items are looked at between two turns of the lock.
    static constexpr std::size_t LookChunk = 256;

    // A handed-on item back in the queue: looked at again at once, or after the wait
    // that an item found in use gets.
    void TakeBack(Candidate item, bool atOnce);
    void Run();

    const platform::SettleTimes times_;
    const std::u16string desktop_;
    const Ready ready_;
    std::mutex lock_;
    std::condition_variable changed_;
    // The queue's parts are plain state without a lock of their own: lock_ covers them
    // all, and the thread looks at the Desktop outside it with copies, never with a part.
    DueQueue due_;
    NameMemory memory_;
    HandedOnItems handedOn_;
    WorkInProgress work_;
    PauseGate* const gate_;
    PauseGate::Token resumeToken_ = 0;
    // The pause lifted: the items it held are looked at again.
    bool resumed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace skivora
