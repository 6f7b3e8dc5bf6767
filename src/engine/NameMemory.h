#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/Candidate.h"
#include "platform/Files.h"

namespace skivora {

// Which item a name reaches: its device and its number there, which a rename keeps.
using ItemIdentity = std::pair<std::uint64_t, std::uint64_t>;

// What the settle queue knows of the Desktop's names apart from those waiting: the
// items that are not new, the names that went a moment ago, and the items the program
// itself is bringing back. From it comes whether an item that comes is new: an item
// that was on the Desktop before (there at the start, or kept since) and whose name went
// a moment before it came again, or that a rename replaced, is that item saved again,
// and it stays. A name that was still waiting when it went is new when it comes again,
// by whatever way, as is a download or a save finished under a hidden or partial name.
class NameMemory {
public:
    using Clock = std::chrono::steady_clock;

    // memory is how long a name that went is remembered; zero remembers none.
    explicit NameMemory(std::chrono::milliseconds memory);

    // The Desktop as it is now, none of it new (at the start, or made again by a sync
    // tool or a restore); what went from the old one is forgotten.
    void Restart(const std::vector<std::u16string>& names,
                 const std::vector<std::optional<ItemIdentity>>& identities);

    // The item under the name stays: it is not new. Its identity, when it could be read,
    // keeps it known should it be renamed while news is lost.
    void Keep(const std::u16string& name, std::optional<ItemIdentity> identity);
    // The item under the name is taken as new.
    void Drop(const std::u16string& name);
    bool Kept(const std::u16string& name) const;

    // A name went, removed or renamed away. How it is known should it come again within
    // the memory depends on what went.
    struct Going {
        // It was waiting to settle.
        bool Waiting = false;
        // It was handed on to be moved: its going is the program's own doing, not a
        // save, and is not remembered.
        bool HandedOn = false;
        // It came as a new item within the same news.
        bool CameNew = false;
    };
    void Went(const std::u16string& name, Clock::time_point now, Going going);
    // A waiting item found gone by a look: still new, should its name come again
    // before the news of its going.
    void LostWhileWaiting(const std::u16string& name, Clock::time_point now);

    // A name that went while it waited is new when it comes again, however it comes.
    bool ComesAgainNew(const std::u16string& name, Clock::time_point now) const;
    // The item that came under the name, not waiting, is the kept item saved again, and
    // stays: its name went a moment ago, or a rename replaced it.
    bool SavedAgain(const Candidate& item, const std::optional<platform::ItemState>& state,
                    Clock::time_point now) const;

    // An item about to come back onto the Desktop by the program's own doing (undo): its
    // coming is not an arrival, and it stays. Unexpect when it did not come after all.
    void Expect(const std::u16string& name);
    void Unexpect(const std::u16string& name);
    // True when the item that came under the name was expected; it is kept.
    bool Returned(const std::u16string& name, std::optional<ItemIdentity> identity);

    // News was lost: the kept items are only those still listed. Returns the kept items
    // no longer under their names, by identity: one found under another name was
    // renamed while the news was lost, and is that rename, not a new item.
    std::map<ItemIdentity, std::u16string> Follow(const std::unordered_set<std::u16string>& listed);

    // Forgets the names that went longer ago than the memory.
    void Prune(Clock::time_point now);

private:
    // A name that went: when, and whether what went was not new (kept) or still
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

    // The memory's time rule: a name that went is remembered this long, and no longer.
    bool Remembered(const Gone& gone, Clock::time_point now) const;
    // What went under the name within the memory, or null.
    const Gone* Find(const std::u16string& name, Clock::time_point now) const;
    // A kept document whose name went within the memory is this item.
    bool KeptDocument(const std::optional<platform::ItemState>& state, Clock::time_point now) const;

    const std::chrono::milliseconds memory_;
    // Items on the Desktop that are not new: there at the start, or kept since; each
    // with its identity, when it could be read, so that an item renamed while news was
    // lost is still known.
    std::unordered_map<std::u16string, std::optional<ItemIdentity>> present_;
    std::unordered_map<std::u16string, Gone> gone_;
    // Items that the program itself is bringing back onto the Desktop.
    std::unordered_set<std::u16string> returning_;
};

}  // namespace skivora
