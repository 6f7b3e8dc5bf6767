/*
 * Keeps a short list of moves in memory and mirrors it to a text file. Add and Forget change the
 * list under lock_, give the change a number and then call Write, which saves the whole list
 * unless a later save already covered that number. Load goes the other way, through Decode and
 * ReadLine, which checks each field before a line becomes an item. SameMove decides throughout
 * whether two items are the same move.
 */
#include "engine/RecentMoves.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/RecordText.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

constexpr std::u16string_view FileName = u"Recent.txt";
constexpr std::u16string_view Header = u"Skivora recently moved 1";
// Longer than any name a file system allows, escaped.
constexpr std::size_t MaxNameUnits = 1024;

std::u16string Number(auto value) {
    return platform::FromNative(std::to_string(value));
}

// The order of the fields here must match the indexes in ReadLine. With nothing set aside the line
// ends in a tab, which still gives the eighth field, an empty one.
std::u16string Line(const MovedItem& item) {
    std::u16string line;
    for (const std::u16string& number :
         {Number(item.Arrived.Device), Number(item.Arrived.Identity), Number(item.Arrived.Size),
          Number(item.Arrived.Modified), Number(item.Arrived.Folder ? 1 : 0)}) {
        line += number;
        line += u'\t';
    }
    AppendEscapedField(line, item.DesktopName);
    line += u'\t';
    AppendEscapedField(line, item.TargetPath);
    line += u'\t';
    AppendEscapedField(line, item.AsidePath);
    return line;
}

// The index just after the last separator: 3 for "/t/a.txt", and 0 for a path without a folder.
std::size_t NameStart(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(std::u16string{u'/', platform::PathDelimiter});
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// A path that ends with a name in a folder, and what the name is.
std::optional<std::u16string> PathField(std::u16string_view field) {
    auto path = UnescapedField(field, RecentMoves::MaxPathUnits);
    // A NUL would end the path early in a system call, so that a different file would be meant
    // than the one checked here.
    if (!path || path->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    const std::size_t start = NameStart(*path);
    const std::u16string_view name = std::u16string_view(*path).substr(start);
    if (start == 0 || name.empty() || name == u"." || name == u"..") {
        return std::nullopt;
    }
    return path;
}

std::optional<MovedItem> ReadLine(std::u16string_view line) {
    const auto fields = SplitFields(line, 8);
    if (!fields) {
        return std::nullopt;
    }
    const auto device = NumberField((*fields)[0]);
    const auto identity = NumberField((*fields)[1]);
    const auto size = NumberField((*fields)[2]);
    const auto modified = SignedNumberField((*fields)[3]);
    const std::u16string_view folder = (*fields)[4];
    auto desktopName = NameField((*fields)[5], MaxNameUnits);
    auto targetPath = PathField((*fields)[6]);
    // Starts as an empty string, not as nullopt: an empty field is valid and means nothing was set
    // aside, while nullopt is left to mean a field that was refused.
    std::optional<std::u16string> asidePath = std::u16string();
    if (!(*fields)[7].empty()) {
        asidePath = PathField((*fields)[7]);
    }
    if (!device || !identity || !size || !modified || (folder != u"0" && folder != u"1") ||
        !desktopName || !targetPath || !asidePath) {
        return std::nullopt;
    }
    // Both paths must agree up to this index. For the target "/t/a.txt" it is 3, so "/t/b.txt"
    // passes as the aside path, while "/u/b.txt" and "/t/x/b.txt" are refused.
    const std::size_t nameStart = NameStart(*targetPath);
    // What a move set aside lies beside the item, never elsewhere.
    if (!asidePath->empty() && (NameStart(*asidePath) != nameStart ||
                                asidePath->compare(0, nameStart, *targetPath, 0, nameStart) != 0)) {
        return std::nullopt;
    }
    MovedItem item;
    // The name is not a field of its own but is cut from the target path, which has to happen
    // before that path is moved from below.
    item.Name = targetPath->substr(nameStart);
    item.DesktopName = std::move(*desktopName);
    item.TargetPath = std::move(*targetPath);
    item.Arrived.Device = *device;
    item.Arrived.Identity = *identity;
    item.Arrived.Size = *size;
    item.Arrived.Modified = *modified;
    item.Arrived.Folder = folder == u"1";
    item.AsidePath = std::move(*asidePath);
    return item;
}

}  // namespace

RecentMoves::RecentMoves(const std::u16string& settingsPath)
    : path_(BesideSettings(settingsPath, FileName)) {}

// Takes no lock and keeps the order given, so Write can call it while holding lock_.
std::string RecentMoves::Encode(const std::vector<MovedItem>& items) {
    std::vector<std::u16string> lines;
    for (const MovedItem& item : items) {
        lines.push_back(Line(item));
    }
    return RecordFileBytes(Header, lines);
}

std::vector<MovedItem> RecentMoves::Decode(const std::string& bytes) {
    std::vector<MovedItem> items;
    ReadRecordLines(bytes, Header, MaxBytes, [&](std::u16string_view line) {
        if (auto item = ReadLine(line)) {
            // The file is newest first, so of two lines for the same move the newer one stays.
            const bool known = std::any_of(items.begin(), items.end(),
                                           [&](const MovedItem& i) { return SameMove(i, *item); });
            if (!known) {
                items.push_back(std::move(*item));
            }
        }
        // Ends the reading once the list is full. Lines that were refused or repeated do not count
        // towards the limit.
        return items.size() < MaxItems;
    });
    return items;
}

void RecentMoves::Load() {
    if (path_.empty()) {
        return;
    }
    std::string bytes;
    // A file that cannot be read gives an empty list, not an error. The reading and decoding are
    // done before the lock is taken, so other threads wait only for the swap.
    if (platform::ReadWholeFile(path_, bytes, MaxBytes) != 0) {
        bytes.clear();
    }
    std::vector<MovedItem> items = Decode(bytes);
    std::lock_guard guard(lock_);
    items_.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

void RecentMoves::Add(const std::vector<MovedItem>& items) {
    if (items.empty()) {
        return;
    }
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        // Of a batch of thousands only the last few can stay.
        const std::size_t first = items.size() > MaxItems ? items.size() - MaxItems : 0;
        // For a batch of 12, first is 2 and items 2 to 11 are pushed to the front in turn, so item
        // 11 ends up first. An earlier entry for the same move is erased beforehand, which moves
        // it up instead of listing it twice.
        for (std::size_t i = first; i < items.size(); ++i) {
            std::erase_if(items_, [&](const MovedItem& kept) { return SameMove(kept, items[i]); });
            items_.push_front(items[i]);
            items_.front().MovedBack = false;
        }
        if (items_.size() > MaxItems) {
            items_.resize(MaxItems);
        }
        // Raised under the same lock as the list, so that a number stands for one state of it.
        change = ++changes_;
    }
    // Called after lock_ is released, because Write takes writeLock_ first and lock_ inside it.
    Write(change);
}

std::vector<MovedItem> RecentMoves::Items() const {
    std::lock_guard guard(lock_);
    return {items_.begin(), items_.end()};
}

std::optional<MovedItem> RecentMoves::Find(const MovedItem& item) const {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const MovedItem& kept) { return SameMove(kept, item); });
    if (found == items_.end()) {
        return std::nullopt;
    }
    // The kept item is returned, not the caller's, so its MovedBack and other fields are those of
    // the list. It is a copy and stays valid after the lock is gone.
    return *found;
}

bool RecentMoves::Forget(const MovedItem& item) {
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        if (std::erase_if(items_, [&](const MovedItem& kept) { return SameMove(kept, item); }) ==
            0) {
            return false;
        }
        change = ++changes_;
    }
    Write(change);
    return true;
}

void RecentMoves::Write(std::uint64_t change) {
    if (path_.empty()) {
        return;
    }
    // Held until the file is replaced or removed, so an older list cannot overwrite a newer one.
    std::lock_guard writing(writeLock_);
    // If changes 4 and 5 are both made before the first writer gets here, that writer saves both
    // and sets written_ to 5, and the other one returns.
    if (written_ >= change) {
        return;
    }
    std::string bytes;
    bool empty = false;
    {
        // Held only while the bytes are made, so readers of the list do not wait for the disk.
        std::lock_guard guard(lock_);
        empty = items_.empty();
        if (!empty) {
            bytes = Encode({items_.begin(), items_.end()});
        }
        written_ = changes_;
    }
    // A list that cannot be written is still kept for this run; the file keeps the last
    // one written.
    if (empty) {
        platform::RemoveFile(path_);
    } else {
        platform::ReplaceFile(path_, bytes);
    }
}

}  // namespace skivora
