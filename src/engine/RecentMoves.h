#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/LastBatch.h"

namespace skivora {

// The last items moved into the target, newest first, so that the user can find where
// a Desktop item went and take one back. Any thread may add to it or read it.
//
// The list is kept in "Recent.txt" beside the settings file, so that it outlives the
// run. Its first line is "Skivora recently moved 1"; each further line is one item,
// newest first, eight fields separated by a tab: the item's device, identity (the
// inode), size, modification time (nanoseconds, may be negative) and 1 for a folder or
// 0 for a file, as it arrived, all in decimal; then its name on the Desktop, the full
// path it went to, and the path of what its move set aside there (empty for none),
// escaped as every record file's text fields are. The name in the target is the last
// part of that path.
//
// The file is rewritten as a whole, atomically, at every change, and removed when the
// list is empty. Reading takes at most MaxBytes, passes over every line it cannot read
// and keeps the first MaxItems it can, so a damaged or hostile file costs nothing but
// the items it named.
class RecentMoves {
public:
    static constexpr std::size_t MaxItems = 10;
    static constexpr std::size_t MaxBytes = 1 << 20;
    // Longer than any path the program takes, escaped.
    static constexpr std::size_t MaxPathUnits = 4096;

    // The list's file in the folder of the settings file at settingsPath; empty: the
    // list is kept for the run only.
    explicit RecentMoves(const std::u16string& settingsPath);
    RecentMoves(const RecentMoves&) = delete;
    RecentMoves& operator=(const RecentMoves&) = delete;

    // Reads what an earlier run left, in place of what the list holds.
    void Load();
    // Adds a batch's moves, in the order they were made, so that its last is first.
    void Add(const std::vector<MovedItem>& items);
    // The list, newest first.
    std::vector<MovedItem> Items() const;
    // The move as the list holds it, or nullopt when it holds no such move.
    std::optional<MovedItem> Find(const MovedItem& item) const;
    // Takes the move out of the list; false when it held no such move.
    bool Forget(const MovedItem& item);

    const std::u16string& Path() const { return path_; }

    // The file's bytes for a list, and the list that bytes hold (for tests).
    static std::string Encode(const std::vector<MovedItem>& items);
    static std::vector<MovedItem> Decode(const std::string& bytes);

private:
    // Writes the list as it is at the call's end; a writer that finds its change already
    // written by another returns at once, so a burst of batches costs few writes.
    void Write(std::uint64_t change);

    const std::u16string path_;
    mutable std::mutex lock_;
    std::deque<MovedItem> items_;
    std::uint64_t changes_ = 0;
    std::mutex writeLock_;
    std::uint64_t written_ = 0;
};

}  // namespace skivora
