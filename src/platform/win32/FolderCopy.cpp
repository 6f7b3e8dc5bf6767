#include "FolderCopy.h"

#include <windows.h>
// The reparse point controls need windows.h first.
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Native.h"

namespace skivora::platform::native {

namespace {

// A staging folder holds the mark StagingMarker with StagingSignature, held open
// without sharing for as long as its copy runs, and the copy itself in StagingContents,
// the same layout as the Linux backend's: a marked folder whose mark can be opened has
// no living writer (the system closes a crashed program's handles).
constexpr std::u16string_view StagingMarker = u"owner";
constexpr std::u16string_view StagingContents = u"copy";
constexpr std::string_view StagingSignature = "Skivora staging folder\n";

// Opened as the item itself: a link or junction is never followed, and a folder opens.
constexpr DWORD NoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// What a folder handle may do. Held without delete sharing, a folder cannot be renamed
// or swapped for a link while it is held, so the paths through it stay what they were.
constexpr DWORD FolderAccess =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE | SYNCHRONIZE;

// The attributes a copy takes from its source.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Far deeper than a path of the system's length can reach; a deeper tree fails the
// move rather than the stack.
constexpr int MaxDepth = 1024;

// A symbolic link or junction names another item; other reparse points (cloud
// placeholders, deduplicated files) are files whose contents a filter supplies.
constexpr DWORD NameSurrogate = 0x20000000;

// An item that vanished or changed type since it was listed: the folder is not quiet,
// which the caller treats as in use and waits for.
ErrorCode Changed(ErrorCode error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? InUseError : error;
}

// The path in the form that passes the system's path length limit (MAX_PATH), which a
// deep folder could exceed in the staging folder, whose name is longer than the
// target's: a drive path gets the prefix \\?\, a network path \\?\UNC\. Such paths are
// taken literally, so one with "/" or "." or ".." parts stays as it is.
std::u16string LongPath(const std::u16string& path) {
    const bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\';
    const bool network = path.size() > 2 && path[0] == u'\\' && path[1] == u'\\' &&
                         path[2] != u'?' && path[2] != u'.';
    if ((!drive && !network) || path.find(u'/') != std::u16string::npos ||
        path.find(u"\\.\\") != std::u16string::npos ||
        path.find(u"\\..\\") != std::u16string::npos || path.ends_with(u"\\.") ||
        path.ends_with(u"\\..")) {
        return path;
    }
    return drive ? u"\\\\?\\" + path : u"\\\\?\\UNC\\" + path.substr(2);
}

Handle HoldFolder(const std::u16string& path) {
    return Handle(CreateFileW(Wide(path).c_str(), FolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, NoFollow, nullptr));
}

struct Listed {
    std::u16string name;
    DWORD attributes = 0;
};

// Lists the open folder through its own handle: no path is looked up again, and Wine's
// FindFirstFileExW, which opens the folder without delete sharing, would fail with a
// sharing violation against our own hold.
ErrorCode List(HANDLE folder, std::vector<Listed>& entries) {
    // DWORD-aligned, as the records are.
    std::vector<DWORD> buffer(16 << 10);
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;;
         kind = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
            const ErrorCode error = LastError();
            return error == ERROR_NO_MORE_FILES ? 0 : error;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t at = 0;;) {
            FILE_FULL_DIR_INFO record;
            std::memcpy(&record, bytes + at, offsetof(FILE_FULL_DIR_INFO, FileName));
            std::u16string name(record.FileNameLength / sizeof(char16_t), u'\0');
            std::memcpy(name.data(), bytes + at + offsetof(FILE_FULL_DIR_INFO, FileName),
                        record.FileNameLength);
            if (name != u"." && name != u"..") {
                entries.push_back({name, record.FileAttributes});
            }
            if (record.NextEntryOffset == 0) {
                break;
            }
            at += record.NextEntryOffset;
        }
    }
}

// Marks the held item for deletion (it goes when the handle closes), read-only or not.
ErrorCode Dispose(HANDLE item, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};  // zero times stay as they are
        basic.FileAttributes = (attributes & KeptAttributes & ~FILE_ATTRIBUTE_READONLY) != 0
                                   ? attributes & KeptAttributes & ~FILE_ATTRIBUTE_READONLY
                                   : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    return SetFileInformationByHandle(item, FileDispositionInfo, &remove, sizeof(remove))
               ? 0
               : LastError();
}

// Removes the item at path and everything in it; a link goes as itself, never what it
// names. Only for our own staging items. Returns the first reason something stayed.
ErrorCode RemoveTree(const std::u16string& path, int depth = 0) {
    if (depth > MaxDepth) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    Handle item(CreateFileW(Wide(path).c_str(), FolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, NoFollow, nullptr));
    if (!item.Valid()) {
        const ErrorCode error = LastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(item.Get(), &info)) {
        return LastError();
    }
    ErrorCode first = 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<Listed> entries;
        first = List(item.Get(), entries);
        for (const Listed& entry : entries) {
            const ErrorCode error = RemoveTree(path + u"\\" + entry.name, depth + 1);
            if (first == 0) {
                first = error;
            }
        }
    }
    const ErrorCode error = Dispose(item.Get(), info.dwFileAttributes);
    return first != 0 ? first : error;
}

// A hidden folder of our own beside a target, where a folder's copy grows until it is
// whole and named; removed with what is left in it when it goes, the mark last, so
// that a removal cut short is finished at the next start.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() { Remove(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    ErrorCode Create(const std::u16string& parent) {
        for (int attempt = 0;; ++attempt) {
            const std::u16string path = WithDelimiter(parent) + StagingName();
            if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
                path_ = path;
                break;
            }
            const ErrorCode error = LastError();
            if (error != ERROR_ALREADY_EXISTS || attempt == 100) {
                return error;
            }
        }
        SetFileAttributesW(Wide(path_).c_str(), FILE_ATTRIBUTE_HIDDEN);
        folder_ = HoldFolder(path_);
        if (!folder_.Valid()) {
            const ErrorCode error = LastError();
            RemoveDirectoryW(Wide(path_).c_str());
            path_.clear();
            return error;
        }
        // Without room for the mark the folder stays unmarked: the copy fails or goes
        // on, and only its leftovers after a crash are not recognised.
        Handle marker(CreateFileW(Wide(path_ + u"\\" + std::u16string(StagingMarker)).c_str(),
                                  GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
        DWORD written = 0;
        if (marker.Valid() &&
            WriteFile(marker.Get(), StagingSignature.data(),
                      static_cast<DWORD>(StagingSignature.size()), &written, nullptr) &&
            written == StagingSignature.size()) {
            marker_ = std::move(marker);
        } else if (marker.Valid()) {
            Dispose(marker.Get(), 0);
        }
        return 0;
    }

    std::u16string Contents() const { return path_ + u"\\" + std::u16string(StagingContents); }

    void Remove() {
        if (path_.empty()) {
            return;
        }
        if (RemoveTree(Contents()) == 0) {
            if (marker_.Valid()) {
                Dispose(marker_.Get(), 0);
                marker_.Reset();
            }
            Dispose(folder_.Get(), FILE_ATTRIBUTE_HIDDEN);
        }
        marker_.Reset();
        folder_.Reset();
        path_.clear();
    }

private:
    std::u16string path_;
    Handle folder_;
    Handle marker_;  // held without sharing while the copy runs
};

// One item of the source folder as it was found, held open until it is removed: a
// file without write or delete sharing, so that nobody changes it meanwhile; a folder
// or link without delete sharing, so that nobody renames or replaces it.
struct Node {
    std::u16string name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    FILETIME created{}, accessed{}, written{};
    Handle held;
    std::vector<Node> children;

    bool Link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool Folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !Link(); }
};

// Opens and records the item at path, listed with the attributes listed, and for a
// folder everything in it.
ErrorCode Record(const std::u16string& path, DWORD listed, Node& node, int depth) {
    if (depth > MaxDepth) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    const DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((listed & kind) == 0) {
        // Sharing reading only: a program that holds the file open for writing, or
        // without sharing it, makes this fail with ERROR_SHARING_VIOLATION.
        node.held = Handle(CreateFileW(
            Wide(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE, FILE_SHARE_READ,
            nullptr, OPEN_EXISTING, NoFollow | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    } else {
        node.held = HoldFolder(path);
    }
    if (!node.held.Valid()) {
        return Changed(LastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(node.held.Get(), &info)) {
        return LastError();
    }
    if ((info.dwFileAttributes & kind) != (listed & kind)) {
        return InUseError;
    }
    node.attributes = info.dwFileAttributes;
    node.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    node.created = info.ftCreationTime;
    node.accessed = info.ftLastAccessTime;
    node.written = info.ftLastWriteTime;
    if (!node.Folder()) {
        return 0;
    }
    std::vector<Listed> entries;
    if (const ErrorCode error = List(node.held.Get(), entries)) {
        return Changed(error);
    }
    node.children.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        node.children[i].name = entries[i].name;
        if (const ErrorCode error = Record(path + u"\\" + entries[i].name, entries[i].attributes,
                                           node.children[i], depth + 1)) {
            return error;
        }
    }
    return 0;
}

// Gives a finished copy its source's times and attributes.
ErrorCode Finish(const Node& node, const std::u16string& to) {
    {
        const Handle copy(CreateFileW(Wide(to).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      NoFollow, nullptr));
        if (!copy.Valid()) {
            return LastError();
        }
        if (!SetFileTime(copy.Get(), &node.created, &node.accessed, &node.written)) {
            return LastError();
        }
    }
    if ((node.attributes & KeptAttributes) != 0 &&
        !SetFileAttributesW(Wide(to).c_str(), node.attributes & KeptAttributes)) {
        return LastError();
    }
    return 0;
}

ErrorCode CopyFileContents(const Node& node, const std::u16string& to, std::vector<char>& buffer) {
    Handle copy(CreateFileW(Wide(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!copy.Valid()) {
        return LastError();
    }
    if (node.size > 0) {
        // Reserving the space first turns a full volume into an early, clean failure;
        // where the volume cannot reserve, the writes find out.
        FILE_ALLOCATION_INFO reserve{};
        reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(node.size);
        if (!SetFileInformationByHandle(copy.Get(), FileAllocationInfo, &reserve,
                                        sizeof(reserve)) &&
            LastError() == ERROR_DISK_FULL) {
            return ERROR_DISK_FULL;
        }
    }
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(node.held.Get(), start, nullptr, FILE_BEGIN)) {
        return LastError();
    }
    std::uint64_t copied = 0;
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(node.held.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                      nullptr)) {
            return LastError();
        }
        if (count == 0) {
            break;
        }
        for (DWORD done = 0; done < count;) {
            DWORD written = 0;
            if (!WriteFile(copy.Get(), buffer.data() + done, count - done, &written, nullptr)) {
                return LastError();
            }
            if (written == 0) {
                return ERROR_WRITE_FAULT;
            }
            done += written;
        }
        copied += count;
    }
    if (!SetFileTime(copy.Get(), &node.created, &node.accessed, &node.written) ||
        !FlushFileBuffers(copy.Get())) {
        return LastError();
    }
    // Whole means as long as the source, read and written to the end.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(copy.Get(), &size)) {
        return LastError();
    }
    if (copied != node.size || static_cast<std::uint64_t>(size.QuadPart) != node.size) {
        return ERROR_WRITE_FAULT;
    }
    copy.Reset();
    if ((node.attributes & KeptAttributes) != 0 &&
        !SetFileAttributesW(Wide(to).c_str(), node.attributes & KeptAttributes)) {
        return LastError();
    }
    return 0;
}

// A link or junction is made anew with the same reparse data: what it names is never
// opened. Where that cannot be done (no privilege to make links, or Wine, which has no
// reparse data) the move fails and the source stays whole.
ErrorCode CopyLink(const Node& node, const std::u16string& to) {
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD length = 0;
    if (!DeviceIoControl(node.held.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &length, nullptr)) {
        return LastError();
    }
    DWORD tag = 0;
    std::memcpy(&tag, data.data(), sizeof(tag));
    if (length < sizeof(tag) || !(tag & NameSurrogate)) {
        return ERROR_NOT_SUPPORTED;
    }
    if (node.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!CreateDirectoryW(Wide(to).c_str(), nullptr)) {
            return LastError();
        }
    } else {
        const Handle made(CreateFileW(Wide(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made.Valid()) {
            return LastError();
        }
    }
    {
        const Handle link(CreateFileW(Wide(to).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      NoFollow, nullptr));
        DWORD ignored = 0;
        if (!link.Valid() || !DeviceIoControl(link.Get(), FSCTL_SET_REPARSE_POINT, data.data(),
                                              length, nullptr, 0, &ignored, nullptr)) {
            return LastError();
        }
    }
    return Finish(node, to);
}

ErrorCode Copy(const Node& node, const std::u16string& to, std::vector<char>& buffer) {
    if (node.Link()) {
        return CopyLink(node, to);
    }
    if (!node.Folder()) {
        return CopyFileContents(node, to, buffer);
    }
    if (!CreateDirectoryW(Wide(to).c_str(), nullptr)) {
        return LastError();
    }
    for (const Node& child : node.children) {
        if (const ErrorCode error = Copy(child, to + u"\\" + child.name, buffer)) {
            return error;
        }
    }
    // Last, since filling the folder changes its times.
    return Finish(node, to);
}

// InUseError unless the held folder still holds exactly the recorded entries and
// every file its recorded size and time: whatever appeared meanwhile would be lost with
// the source.
ErrorCode Verify(const Node& node) {
    if (!node.Folder()) {
        LARGE_INTEGER size{};
        FILETIME written{};
        if (node.Link()) {
            return 0;
        }
        if (!GetFileSizeEx(node.held.Get(), &size) ||
            !GetFileTime(node.held.Get(), nullptr, nullptr, &written)) {
            return LastError();
        }
        return static_cast<std::uint64_t>(size.QuadPart) == node.size &&
                       CompareFileTime(&written, &node.written) == 0
                   ? 0
                   : InUseError;
    }
    std::vector<Listed> entries;
    if (const ErrorCode error = List(node.held.Get(), entries)) {
        return Changed(error);
    }
    if (entries.size() != node.children.size()) {
        return InUseError;
    }
    std::vector<std::u16string> now, recorded;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        now.push_back(entries[i].name);
        recorded.push_back(node.children[i].name);
    }
    std::sort(now.begin(), now.end());
    std::sort(recorded.begin(), recorded.end());
    if (now != recorded) {
        return InUseError;
    }
    for (const Node& child : node.children) {
        if (const ErrorCode error = Verify(child)) {
            return error;
        }
    }
    return 0;
}

// Removes the recorded source through its held handles, the items inside first; an
// item that appeared meanwhile stays, and so does the folder that holds it. Returns the
// first reason something stayed.
ErrorCode RemoveCopied(Node& node) {
    ErrorCode first = 0;
    for (Node& child : node.children) {
        const ErrorCode error = RemoveCopied(child);
        if (first == 0) {
            first = error;
        }
    }
    const ErrorCode error = Dispose(node.held.Get(), node.attributes);
    node.held.Reset();
    return first != 0 ? first : error;
}

}  // namespace

std::u16string StagingName() {
    static std::atomic<unsigned> counter{0};
    const std::string digits = std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(GetTickCount()) + "." + std::to_string(counter++);
    return std::u16string(StagingPrefix) + std::u16string(digits.begin(), digits.end());
}

ErrorCode MoveFolderAcross(const std::u16string& source, const std::u16string& target,
                           ErrorCode* leftBehind) {
    const std::u16string from = LongPath(source);
    const std::u16string to = LongPath(target);
    const DWORD listed = GetFileAttributesW(Wide(from).c_str());
    if (listed == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    Node root;
    if (const ErrorCode error = Record(from, listed, root, 0)) {
        return error;
    }
    ErrorCode error = 0;
    {
        StagingFolder staging;
        if (const ErrorCode created = staging.Create(ParentOf(to))) {
            return created;
        }
        std::vector<char> buffer(1 << 20);
        error = Copy(root, staging.Contents(), buffer);
        if (error == 0) {
            error = Verify(root);
        }
        if (error == 0 && !MoveFileExW(Wide(staging.Contents()).c_str(), Wide(to).c_str(),
                                       MOVEFILE_WRITE_THROUGH)) {
            error = LastError();
        }
    }
    if (error != 0) {
        return error;
    }
    const ErrorCode left = RemoveCopied(root);
    if (leftBehind != nullptr) {
        *leftBehind = left;
    }
    return 0;
}

ErrorCode RemoveLeftOverStaging(const std::u16string& staging) {
    const std::u16string path = LongPath(staging);
    // A living copy holds its folder without delete sharing, and its mark without any.
    const Handle folder = HoldFolder(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.Valid() || !GetFileInformationByHandle(folder.Get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return 0;
    }
    Handle marker(CreateFileW(Wide(path + u"\\" + std::u16string(StagingMarker)).c_str(),
                              GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION mark{};
    if (!marker.Valid() || !GetFileInformationByHandle(marker.Get(), &mark) ||
        (mark.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        mark.nFileSizeHigh != 0 || mark.nFileSizeLow != StagingSignature.size()) {
        return 0;
    }
    std::string signature(StagingSignature.size(), '\0');
    DWORD count = 0;
    if (!ReadFile(marker.Get(), signature.data(), static_cast<DWORD>(signature.size()), &count,
                  nullptr) ||
        count != signature.size() || signature != StagingSignature) {
        return 0;
    }
    // Everything but the mark, which goes last so that a removal cut short is still
    // recognised at the next start.
    std::vector<Listed> entries;
    if (const ErrorCode error = List(folder.Get(), entries)) {
        return error;
    }
    for (const Listed& entry : entries) {
        if (entry.name == StagingMarker) {
            continue;
        }
        if (const ErrorCode error = RemoveTree(path + u"\\" + entry.name)) {
            return error;
        }
    }
    if (const ErrorCode error = Dispose(marker.Get(), mark.dwFileAttributes)) {
        return error;
    }
    marker.Reset();
    return Dispose(folder.Get(), info.dwFileAttributes);
}

}  // namespace skivora::platform::native
