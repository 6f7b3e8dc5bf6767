#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/Candidate.h"
#include "platform/Files.h"
#include "settings/PauseGate.h"

namespace skivora {

// Holds new Desktop items until they have stayed unchanged for the settle period, so
// that a file an application is still writing, or is about to replace, is never
// taken. An item that goes meanwhile is forgotten without a word; an item that an
// application's lock file holds waits, without a time limit, until the lock goes; an
// empty file waits while a download that will replace it is unfinished beside it. An
// item that was on the Desktop before (there at the start, or kept since) and whose
// name went a moment before it came again, or that a rename replaced, is that item
// saved again, and it is left where it is. A name that was still waiting when it went
// is new when it comes again, by whatever way, as is a download or a save finished
// under a hidden or partial name.
// Settled items are handed on together, on the queue's own thread.
//
// The queue keeps its own account of the lock files and the partial downloads on the
// Desktop from the news it is given, so that a settled item costs no look for them,
// however many items the Desktop holds; the news must therefore come in the order the
// system reported them, and after lost news the account is made again.
// Which item a name reaches: its device and its number there, which a rename keeps.
using ItemIdentity = std::pair<std::uint64_t, std::uint64_t>;

class SettleQueue {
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

    // One batch's news: every name that came or went (removed or renamed away), in
    // order, and of those that came the new items to take. seen is when the batch was
    // read: the period counts from there, never from a moment before the news.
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
    void Expect(const std::u16string& name);
    void Unexpect(const std::u16string& name);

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
    struct Pending {
        Candidate Item;
        platform::ItemState State;
        // Where the item sits in dueOrder_; end() while an application's lock or the
        // pause holds it.
        std::multimap<Clock::time_point, std::u16string>::iterator Due;
    };

    // How many due items are looked at between two turns of the lock.
    static constexpr std::size_t LookChunk = 256;

    // A handed-on item back in the queue: looked at again at once, or after the wait
    // that an item found in use gets.
    void TakeBack(Candidate item, bool atOnce);
    void Run();
    // Takes the Desktop's items as they are now as not new.
    void ListPresentLocked(const std::vector<std::u16string>& names,
                           const std::vector<std::optional<ItemIdentity>>& identities);
    void AddLocked(Candidate item, const platform::ItemState& state, Clock::time_point due);
    void ArmLocked(Pending& pending, Clock::time_point due);
    void ForgetLocked(const std::u16string& name);
    // What went under the name within the memory, or null.
    struct Gone;
    Gone* WentLocked(const std::u16string& name, Clock::time_point now);
    // A kept document whose name went within the memory is this item.
    bool KeptDocumentLocked(const std::optional<platform::ItemState>& state,
                            Clock::time_point now) const;
    // An empty file with a download for its name unfinished beside it.
    bool AwaitsDownloadLocked(const std::u16string& name, const platform::ItemState& state) const;
    void CountDownloadLocked(const std::u16string& name, bool came);
    void CountLockLocked(const std::u16string& name, bool came);
    bool LockedLocked(const std::u16string& name) const;

    const platform::SettleTimes times_;
    const std::u16string desktop_;
    const Ready ready_;
    std::mutex lock_;
    std::condition_variable changed_;
    // By the name on the Desktop, exactly as recorded.
    std::unordered_map<std::u16string, Pending> pending_;
    std::multimap<Clock::time_point, std::u16string> dueOrder_;
    // Names that went, and when, and whether what went was not new (kept) or still
    // waiting. A kept name that comes again soon after is a save, and stays; a waiting
    // one is still new when it comes again, however it comes, since the editor or the
    // user who brought it back has not made it one that stays.
    struct Gone {
        Clock::time_point At;
        bool Kept = false;
        // A kept document's, by which it is known should it come back under a hidden or
        // partial name's rename: the user's own file moved about, not a download.
        std::optional<ItemIdentity> Document;
    };
    std::unordered_map<std::u16string, Gone> gone_;
    // Items handed on to be moved: their going is the program's own doing, not a save.
    std::unordered_map<std::u16string, Clock::time_point> handedOn_;
    // Items that the program itself is bringing back onto the Desktop.
    std::unordered_set<std::u16string> returning_;
    // Handed-on items that a writer closed meanwhile: if found in use, not for long.
    std::unordered_set<std::u16string> closedMeanwhile_;
    // Items on the Desktop that are not new: there at the start, or kept since; each
    // with its identity, when it could be read, so that an item renamed while news was
    // lost is still known.
    std::unordered_map<std::u16string, std::optional<ItemIdentity>> present_;
    // Lock files on the Desktop, and for each document how many of them hold it.
    std::unordered_set<std::u16string> lockFiles_;
    std::unordered_map<std::u16string, std::size_t> lockedDocuments_;
    // Partial downloads on the Desktop, in name order. Sorted rather than indexed by each
    // possible stem, so that a name made of dots costs one entry, not one per dot.
    std::set<std::u16string> partialNames_;
    PauseGate* const gate_;
    PauseGate::Token resumeToken_ = 0;
    // The pause lifted: the items it held are looked at again.
    bool resumed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace skivora
