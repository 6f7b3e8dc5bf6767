#include "platform/Files.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "Native.h"

namespace skivora::platform {

namespace {

using native::Handle;
using native::LastError;
using native::Wide;

DWORD Attributes(const std::u16string& path) {
    return GetFileAttributesW(Wide(path).c_str());
}

// FILETIME counts 100 ns steps.
std::int64_t Nanoseconds(LARGE_INTEGER time) {
    return time.QuadPart * 100;
}

// The process id and a running count make a name no other writer here picks;
// CREATE_NEW settles the rare clash with a leftover of an earlier process.
std::u16string TemporarySuffix() {
    static std::atomic<unsigned> counter{0};
    const std::string digits =
        std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
    return std::u16string(digits.begin(), digits.end());
}

// A regular file on a disk: not a folder, a pipe, a console or a device.
ErrorCode RefuseNonFile(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return ERROR_INVALID_PARAMETER;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return LastError();
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return native::ErrorDirectoryNotSupported;
    }
    return 0;
}

ErrorCode WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

// A folder link (a symbolic link or junction to a folder) carries the folder attribute
// itself, so it counts as a folder without being followed.
bool FileExists(const std::u16string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::u16string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsHiddenName(std::u16string_view name) {
    // Windows hides by attribute, not by name; a leading "." still marks the files of
    // programs brought over from other systems.
    return !name.empty() && name.front() == u'.';
}

bool LockedByApplication(const std::u16string&, const std::u16string&) {
    // Windows applications keep a document open while they work on it: the sharing
    // violation of the move is the sign, not a lock file.
    return false;
}

std::optional<ItemState> LookAtItem(const std::u16string& path) {
    const Handle item = native::OpenForAttributes(path);
    if (!item.Valid()) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandle(item.Get(), &info) ||
        !GetFileInformationByHandleEx(item.Get(), FileBasicInfo, &times, sizeof(times))) {
        return std::nullopt;
    }
    ItemState state;
    state.Device = info.dwVolumeSerialNumber;
    state.Identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.Modified = Nanoseconds(times.LastWriteTime);
    state.Changed = Nanoseconds(times.ChangeTime);
    state.Folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return state;
}

ErrorCode ListFolder(const std::u16string& folder, std::vector<std::u16string>& names) {
    const std::u16string pattern = native::WithDelimiter(folder) + u"*";
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileExW(Wide(pattern).c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // A drive's root has no "." entry, so an empty one finds nothing at all.
        const ErrorCode error = LastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        const std::u16string name = native::Narrow16(entry.cFileName, wcslen(entry.cFileName));
        if (name != u"." && name != u"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &entry));
    const ErrorCode error = LastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

SettleTimes DefaultSettleTimes() {
    // Windows applications hold a file open while they write it, and the move's sharing
    // violation says so: a new file is taken at once.
    return {0, 0, 10000};
}

bool SameFolder(const std::u16string& a, const std::u16string& b) {
    const Handle first = native::OpenFolder(a);
    const Handle second = native::OpenFolder(b);
    BY_HANDLE_FILE_INFORMATION one{}, two{};
    return first.Valid() && second.Valid() && GetFileInformationByHandle(first.Get(), &one) &&
           GetFileInformationByHandle(second.Get(), &two) &&
           (one.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

FolderPin::~FolderPin() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

// Windows names an open folder by no path of its own, so Path() is the folder's path.
ErrorCode FolderPin::Open(const std::u16string& folder) {
    native::Handle opened = native::OpenFolder(folder);
    if (!opened.Valid()) {
        return LastError();
    }
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
    handle_ = reinterpret_cast<std::intptr_t>(opened.Release());
    path_ = native::WithDelimiter(folder);
    return 0;
}

ErrorCode CreateFolder(const std::u16string& path) {
    return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : LastError();
}

ErrorCode MakeOwnFolder(const std::u16string& path) {
    const std::u16string folder = native::StripDelimiters(path);
    // CreateDirectoryW fails on any item under the name, a link or a junction included,
    // without following it; the item is then only looked at.
    if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) {
        return 0;
    }
    const ErrorCode error = LastError();
    const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
    if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
        return error;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_CANT_ACCESS_FILE;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

bool NameAllowed(std::u16string_view name) {
    // A name within a folder holds at most 255 units on the file systems Windows uses.
    if (name.empty() || name == u"." || name == u".." || name.size() > 255) {
        return false;
    }
    for (const char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) {
            return false;
        }
    }
    // The system drops a trailing dot or blank, so the folder made would have another name.
    if (name.back() == u'.' || name.back() == u' ') {
        return false;
    }
    // The device names, with or without an extension, name the device in every folder.
    std::u16string stem(name.substr(0, name.find(u'.')));
    while (!stem.empty() && stem.back() == u' ') {
        stem.pop_back();
    }
    for (char16_t& c : stem) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") {
        return false;
    }
    return !(stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) &&
             stem[3] >= u'1' && stem[3] <= u'9');
}

ErrorCode CreateFolderTree(const std::u16string& path) {
    const std::u16string tree = native::StripDelimiters(path);
    if (tree.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    // Past the root: "C:\", or "\\server\share\" for a network path.
    std::size_t start = 0;
    if (tree.size() >= 2 && tree[1] == u':') {
        start = 2;
    } else if (tree.size() >= 2 && native::IsDelimiter(tree[0]) && native::IsDelimiter(tree[1])) {
        start = tree.find_first_of(u"\\/", 2);
        start = start == std::u16string::npos ? tree.size() : tree.find_first_of(u"\\/", start + 1);
    }
    // Walks down from the top so that every missing level is made in order; a level
    // that is already there as a folder is passed through.
    for (std::size_t end = tree.find_first_of(u"\\/", start + 1);;
         end = tree.find_first_of(u"\\/", end + 1)) {
        const std::u16string level = tree.substr(0, end);
        if (level.size() > start && !CreateDirectoryW(Wide(level).c_str(), nullptr)) {
            const ErrorCode error = LastError();
            if (!FolderExists(level)) {
                return error;
            }
        }
        if (end == std::u16string::npos) {
            return 0;
        }
    }
}

ErrorCode CreateNewFile(const std::u16string& path) {
    // No access asked and shared for reading: the call only creates the file.
    const HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    CloseHandle(file);
    return 0;
}

ErrorCode ReadWholeFile(const std::u16string& path, std::string& bytes, std::size_t limit) {
    bytes.clear();
    const Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return LastError();
    }
    if (const ErrorCode refused = RefuseNonFile(file.Get()); refused != 0) {
        return refused;
    }
    char buffer[65536];
    for (;;) {
        // The file may grow while it is read, so its size is no bound.
        if (bytes.size() > limit) {
            bytes.clear();
            return ERROR_FILE_TOO_LARGE;
        }
        DWORD count = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &count, nullptr)) {
            const ErrorCode error = LastError();
            bytes.clear();
            return error;
        }
        if (count == 0) {
            return 0;
        }
        bytes.append(buffer, count);
    }
}

ErrorCode RemoveFile(const std::u16string& path) {
    if (!DeleteFileW(native::Wide(path).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return static_cast<ErrorCode>(error);
        }
    }
    return 0;
}

ErrorCode RenameItem(const std::u16string& from, const std::u16string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the call.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) ? 0 : LastError();
}

ErrorCode ReplaceFile(const std::u16string& path, std::string_view bytes) {
    const std::u16string folder = native::ParentOf(path);
    const std::u16string name = path.substr(folder.size());
    if (name.empty() || FolderExists(path)) {
        return native::ErrorDirectoryNotSupported;
    }
    std::u16string temporary;
    Handle file;
    for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
        temporary = folder + u"~" + name.substr(0, 200) + u"." + TemporarySuffix() + u".tmp";
        file = Handle(CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!file.Valid() && GetLastError() != ERROR_FILE_EXISTS) {
            return LastError();
        }
    }
    if (!file.Valid()) {
        return ERROR_FILE_EXISTS;
    }
    ErrorCode error = WriteAll(file.Get(), bytes);
    // Without the flush a crash right after the rename could leave an empty file in
    // place of the old one.
    if (error == 0 && !FlushFileBuffers(file.Get())) {
        error = LastError();
    }
    file.Reset();
    if (error == 0) {
        // ReplaceFileW keeps the old file's security and attributes; when there is no
        // old file, or it went meanwhile, the temporary file is renamed into place.
        const std::wstring target = Wide(path);
        const std::wstring source = Wide(temporary);
        if (!ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                          nullptr, nullptr)) {
            if (!MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                error = LastError();
            }
        }
    }
    if (error != 0) {
        DeleteFileW(Wide(temporary).c_str());
        return error;
    }
    // ReplaceFileW gives the new file the old one's attributes, but a first save keeps
    // the temporary file's: the file is not hidden.
    const DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
        SetFileAttributesW(Wide(path).c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
    }
    return 0;
}

LogFile::~LogFile() {
    Close();
}

// Shared for reading only: a second writer, in this process or another, gets a sharing
// violation, while anyone may read the log. A link is not followed.
ErrorCode LogFile::Open(const std::u16string& path) {
    Close();
    Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return LastError();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return ERROR_INVALID_PARAMETER;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file.Release());
    return 0;
}

ErrorCode LogFile::Append(std::string_view bytes) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if (bytes.empty()) {
        return 0;
    }
    // Windows runs the writes on one synchronous handle one at a time, but Wine finds
    // the end and writes in two steps, where two threads can take the same end; and a
    // short write must be cut back before anyone appends after it. The lock makes the
    // appends of this process one at a time everywhere (no other process can write), so
    // the end read here stays the end until this call is done.
    const std::lock_guard guard(appending_);
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(file, &before)) {
        return LastError();
    }
    std::uint64_t done = 0;
    ErrorCode error = 0;
    while (done < bytes.size()) {
        const std::uint64_t at = static_cast<std::uint64_t>(before.QuadPart) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes.data() + done,
                                  static_cast<DWORD>(bytes.size() - done), &written, &where);
        if (!ok) {
            error = LastError();
            break;
        }
        if (written == 0) {
            error = ERROR_DISK_FULL;
            break;
        }
        done += written;
    }
    if (error == 0) {
        return 0;
    }
    // A failed write may still have grown the file (Wine writes what fits before it
    // reports the full disk), so the file is cut back whatever the count says.
    if (SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) {
        SetEndOfFile(file);
    }
    return error;
}

ErrorCode LogFile::ReadAll(std::string& bytes) const {
    bytes.clear();
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    char buffer[65536];
    for (std::uint64_t offset = 0;;) {
        // A read at a given offset; appends go to the end regardless of the position.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, sizeof buffer, &count, &at)) {
            const ErrorCode error = LastError();
            if (error == ERROR_HANDLE_EOF) {
                return 0;
            }
            bytes.clear();
            return error;
        }
        if (count == 0) {
            return 0;
        }
        bytes.append(buffer, count);
        offset += count;
    }
}

ErrorCode LogFile::Truncate() {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    const std::lock_guard guard(appending_);
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        return LastError();
    }
    return 0;
}

void LogFile::Close() {
    if (IsOpen()) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

}  // namespace skivora::platform
