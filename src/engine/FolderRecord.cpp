/*
 * Holds the unfinished folders in memory and brings the file into line after each accepted change.
 * Load fills the list through Decode; Add and Remove then edit it under lock_, number the change
 * and call Write once lock_ is released. Write takes writeLock_ first and lock_ inside it, so file
 * writes run one at a time while the list stays free for other threads during the disk work.
 */
#include "engine/FolderRecord.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/RecordText.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

constexpr std::u16string_view FileName = u"Folders.txt";
constexpr std::u16string_view Header = u"Skivora unfinished folders 1";
constexpr std::u16string_view LineEnd = RecordLineEnd;
// Longer than any name a file system allows, escaped.
constexpr std::size_t MaxNameUnits = 1024;

// Load and Add count two bytes for each UTF-16 unit of this result: device 1, identity 23 and the
// names a and ~dtrename0 give 19 units with the tabs and the line end, so 38 bytes. Escaping the
// names keeps a tab or line end in them from splitting the record.
std::u16string Line(const FolderRecord::Folder& folder) {
    std::u16string line = platform::FromNative(std::to_string(folder.Device));
    line += u'\t';
    line += platform::FromNative(std::to_string(folder.Identity));
    line += u'\t';
    AppendEscapedField(line, folder.DesktopName);
    line += u'\t';
    AppendEscapedField(line, folder.ParkingName);
    line += LineEnd;
    return line;
}

std::optional<FolderRecord::Folder> ReadLine(std::u16string_view line) {
    const auto fields = SplitFields(line, 4);
    if (!fields) {
        return std::nullopt;
    }
    const auto device = NumberField((*fields)[0]);
    const auto identity = NumberField((*fields)[1]);
    auto desktopName = NameField((*fields)[2], MaxNameUnits);
    auto parkingName = NameField((*fields)[3], MaxNameUnits);
    // Only a parking name of this program's own making is ever given back.
    if (!device || !identity || !desktopName || !parkingName ||
        !parkingName->starts_with(ParkingPrefix)) {
        return std::nullopt;
    }
    return FolderRecord::Folder{*device, *identity, std::move(*desktopName),
                                std::move(*parkingName)};
}

bool SameIdentity(const FolderRecord::Folder& a, const FolderRecord::Folder& b) {
    return a.Device == b.Device && a.Identity == b.Identity;
}

}  // namespace

FolderRecord::FolderRecord(const std::u16string& settingsPath)
    : path_(BesideSettings(settingsPath, FileName)) {}

std::string FolderRecord::Encode(const std::vector<Folder>& folders) {
    std::u16string text = u"\xFEFF";
    text += Header;
    text += LineEnd;
    for (const Folder& folder : folders) {
        text += Line(folder);
    }
    return platform::ToUtf16Le(text);
}

std::vector<FolderRecord::Folder> FolderRecord::Decode(const std::string& bytes) {
    std::vector<Folder> folders;
    ReadRecordLines(bytes, Header, MaxBytes, [&](std::u16string_view line) {
        if (auto folder = ReadLine(line)) {
            // Of two lines with one device and identity the first wins, so the list starts with
            // the single entry per folder that Add keeps up.
            const bool known = std::any_of(folders.begin(), folders.end(), [&](const Folder& f) {
                return SameIdentity(f, *folder);
            });
            if (!known) {
                folders.push_back(std::move(*folder));
            }
        }
        return folders.size() < MaxFolders;
    });
    return folders;
}

std::vector<FolderRecord::Folder> FolderRecord::Load() {
    if (path_.empty()) {
        return {};
    }
    std::string bytes;
    if (platform::ReadWholeFile(path_, bytes, MaxBytes) != 0) {
        bytes.clear();
    }
    std::vector<Folder> folders = Decode(bytes);
    std::lock_guard guard(lock_);
    folders_ = folders;
    bytes_ = 0;
    for (const Folder& folder : folders_) {
        bytes_ += Line(folder).size() * 2;
    }
    return folders;
}

bool FolderRecord::Add(const Folder& folder) {
    if (path_.empty()) {
        return false;
    }
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        const std::size_t size = Line(folder).size() * 2;
        const auto found = std::find_if(folders_.begin(), folders_.end(),
                                        [&](const Folder& f) { return SameIdentity(f, folder); });
        // Taken out before the bounds are tested, so an entry can be replaced in a full list: with
        // 4096 held, 4095 are left and the count allows the new one.
        if (found != folders_.end()) {
            bytes_ -= Line(*found).size() * 2;
            folders_.erase(found);
        }
        // The header and the byte-order mark fit in what the bound leaves over.
        if (folders_.size() >= MaxFolders || bytes_ + size > MaxBytes - 256) {
            return false;
        }
        folders_.push_back(folder);
        bytes_ += size;
        change = ++changes_;
    }
    return Write(change);
}

void FolderRecord::Remove(const Folder& folder) {
    if (path_.empty()) {
        return;
    }
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        // Compares whole entries, names included, where Add matches device and identity alone: a
        // caller holding an entry replaced since removes nothing.
        const auto found = std::find(folders_.begin(), folders_.end(), folder);
        if (found == folders_.end()) {
            return;
        }
        bytes_ -= Line(*found).size() * 2;
        folders_.erase(found);
        change = ++changes_;
    }
    Write(change);
}

bool FolderRecord::Write(std::uint64_t change) {
    std::lock_guard writing(writeLock_);
    // Another writer may have covered this change while this one waited: if changes 5 and 6 are
    // both made and the writer of 6 goes first, it stores both, and the writer of 5 returns that
    // write's outcome.
    if (written_ >= change) {
        return !writeFailed_;
    }
    std::string bytes;
    std::uint64_t covered = 0;
    bool empty = false;
    {
        std::lock_guard guard(lock_);
        empty = folders_.empty();
        if (!empty) {
            bytes = Encode(folders_);
        }
        // Read under the same lock as the list, so the number matches exactly the content written;
        // a change made during the disk work gets a higher one and is written by its own call.
        covered = changes_;
    }
    const platform::ErrorCode error =
        empty ? platform::RemoveFile(path_) : platform::ReplaceFile(path_, bytes);
    written_ = covered;
    writeFailed_ = error != 0;
    return error == 0;
}

}  // namespace skivora
