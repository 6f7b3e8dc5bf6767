#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skivora {

// Every parking name (the name a folder takes on the Desktop while this program moves
// it) begins with this: a name that does is never taken as a new item, and only such a
// name is ever given back from the record.
inline constexpr std::u16string_view ParkingPrefix = u"~dtrename";

// The Desktop folders that this program has taken to move and not yet finished with,
// kept in a small file beside the settings file, so that a run that ends without its
// stop (killed, a crash, the power gone) strands none of them: the next start gives a
// parked folder its name back and takes every one of them up again.
//
// The file is "Folders.txt", UTF-16LE with a byte-order mark and CR LF line ends like
// every file the program writes. Its first line is "Skivora unfinished folders 1"; each
// further line is one folder, four fields separated by a tab: the device and the
// identity (the inode) the folder had when it was taken, in decimal, its name on the
// Desktop and its parking name. In a name, "%" and every control character (tab and
// line ends among them) are written as "%" and two hexadecimal digits. The device and
// identity let the next start touch that very folder only, never another that took its
// name meanwhile.
//
// The file is rewritten as a whole, atomically, at every change, and removed when no
// folder is left. It holds at most MaxFolders folders and MaxBytes bytes; a folder
// beyond that still moves, it is only not taken up after a kill. Reading takes at most
// MaxBytes and passes over any line it cannot read, so a damaged or hostile file costs
// nothing but the folders it named.
class FolderRecord {
public:
    struct Folder {
        std::uint64_t Device = 0;
        std::uint64_t Identity = 0;
        std::u16string DesktopName;
        std::u16string ParkingName;

        bool operator==(const Folder&) const = default;
    };

    static constexpr std::size_t MaxFolders = 4096;
    static constexpr std::size_t MaxBytes = 8 << 20;

    // The record's file in the folder of the settings file at settingsPath; empty: the
    // record keeps nothing.
    explicit FolderRecord(const std::u16string& settingsPath);
    FolderRecord(const FolderRecord&) = delete;
    FolderRecord& operator=(const FolderRecord&) = delete;

    // Reads what an earlier run left, keeps it (it stays in the file until Remove),
    // and returns it. Call once, before the first Add.
    std::vector<Folder> Load();
    // Adds the folder, or replaces the one with its device and identity, and writes the
    // file before it returns. False when the record is full or the file was not written.
    bool Add(const Folder& folder);
    // Forgets the folder when the record holds it just so, and writes the file.
    void Remove(const Folder& folder);

    const std::u16string& Path() const { return path_; }

    // The file's text for the folders, and the folders that a text holds (for tests).
    static std::string Encode(const std::vector<Folder>& folders);
    static std::vector<Folder> Decode(const std::string& bytes);

private:
    // Writes the folders as they are at the call's end; a writer that finds its change
    // already written by another returns at once, so a burst of changes costs few writes.
    bool Write(std::uint64_t change);

    const std::u16string path_;
    std::mutex lock_;
    std::vector<Folder> folders_;
    std::size_t bytes_ = 0;
    std::uint64_t changes_ = 0;
    std::mutex writeLock_;
    std::uint64_t written_ = 0;
    bool writeFailed_ = false;
};

}  // namespace skivora
