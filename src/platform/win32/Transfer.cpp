#include "platform/Transfer.h"

#include <windows.h>
// The shell's declarations need windows.h first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "FolderCopy.h"
#include "Native.h"
#include "platform/Staging.h"

namespace skivora::platform {

namespace {

using native::Handle;
using native::LastError;
using native::StagingName;
using native::Wide;

bool Exists(const std::u16string& path) {
    // Without following a link: a dangling link still takes the name.
    return native::OpenForAttributes(path).Valid() ||
           GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ErrorCode CopyBytes(HANDLE in, HANDLE out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
            return LastError();
        }
        if (count == 0) {
            return 0;
        }
        for (DWORD done = 0; done < count;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer.data() + done, count - done, &written, nullptr)) {
                return LastError();
            }
            done += written;
        }
    }
}

// A file to another volume: the source is opened without sharing for writing or
// deleting, so nobody changes it while it is copied; the copy is written under a hidden
// staging name, flushed, and renamed to its name without replacing anything; only then
// is the source removed, through the handle that kept it unchanged. A failure leaves
// the source whole and no copy behind.
ErrorCode CopyAcross(const std::u16string& from, const std::u16string& to) {
    Handle source(CreateFileW(Wide(from).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.Valid()) {
        return LastError();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(source.Get(), &info)) {
        return LastError();
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Folders go through the shell (ShellMove); a link is not copied as what it names.
        return ERROR_NOT_SAME_DEVICE;
    }
    if (Exists(to)) {
        return ERROR_ALREADY_EXISTS;
    }
    // Hidden, and held without sharing while it is written, so that
    // RemoveStagingDebris can tell a live copy (sharing violation) from a crash's leftover.
    const std::u16string staging = native::ParentOf(to) + StagingName();
    Handle copy(CreateFileW(Wide(staging).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!copy.Valid()) {
        return LastError();
    }
    ErrorCode error = CopyBytes(source.Get(), copy.Get());
    if (error == 0 && !SetFileTime(copy.Get(), &info.ftCreationTime, &info.ftLastAccessTime,
                                   &info.ftLastWriteTime)) {
        error = LastError();
    }
    if (error == 0 && !FlushFileBuffers(copy.Get())) {
        error = LastError();
    }
    copy.Reset();
    if (error == 0 &&
        !MoveFileExW(Wide(staging).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = LastError();
    }
    if (error != 0) {
        DeleteFileW(Wide(staging).c_str());
        return error;
    }
    SetFileAttributesW(Wide(to).c_str(),
                       info.dwFileAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : info.dwFileAttributes);
    FILE_DISPOSITION_INFO remove{TRUE};
    if (!SetFileInformationByHandle(source.Get(), FileDispositionInfo, &remove, sizeof(remove))) {
        // The copy is whole in the target; the source stays too, and the caller hears why.
        return LastError();
    }
    return 0;
}

}  // namespace

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces (ERROR_ALREADY_EXISTS),
// and a file that another program holds open without sharing its deletion fails by
// itself with ERROR_SHARING_VIOLATION: that is "in use" on Windows. Without
// MOVEFILE_COPY_ALLOWED the system never copies on its own, whose copy would stand under
// the final name while it is written; a move to another volume is copied here instead.
ErrorCode MoveItem(const std::u16string& from, const std::u16string& to) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) {
        return 0;
    }
    const ErrorCode error = LastError();
    if (error == ERROR_NOT_SAME_DEVICE) {
        return CopyAcross(from, to);
    }
    return error;
}

ErrorCode MoveFileItem(const std::u16string& from, const std::u16string& to) {
    if (FolderExists(from)) {
        return native::ErrorDirectoryNotSupported;
    }
    return MoveItem(from, to);
}

ErrorCode MoveFileItem(const FolderPin& folder, const std::u16string& name,
                       const std::u16string& to) {
    if (folder.Path().empty()) {
        return ERROR_INVALID_HANDLE;
    }
    return MoveFileItem(folder.Path() + name, to);
}

ErrorCode DeleteItem(const std::u16string& path) {
    return DeleteFileW(Wide(path).c_str()) ? 0 : LastError();
}

ErrorCode RemoveStagingDebris(const std::u16string& folder) {
    std::vector<std::u16string> names;
    if (const ErrorCode error = ListFolder(folder, names); error != 0) {
        return error;
    }
    ErrorCode first = 0;
    for (const std::u16string& name : names) {
        if (name.compare(0, native::StagingPrefix.size(), native::StagingPrefix) != 0) {
            continue;
        }
        const std::u16string path = native::WithDelimiter(folder) + name;
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        // Only the hidden items a copy made; a link under such a name is not.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_HIDDEN) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        ErrorCode error = 0;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder's copy: removed only when it carries the mark and no copy runs.
            error = native::RemoveLeftOverStaging(path);
        } else if (!DeleteFileW(Wide(path).c_str())) {
            error = LastError();
            // A running copy holds its staging file without sharing.
            if (error == ERROR_SHARING_VIOLATION) {
                error = 0;
            }
        }
        if (error != 0 && error != ERROR_FILE_NOT_FOUND && first == 0) {
            first = error;
        }
    }
    return first;
}

// A rename is the shell's (FO_RENAME), silent and without confirmation or error box
// (0x414). The shell moves a folder onto an existing one into it (and Wine does so for
// a rename too), and Wine reports success for a source that is missing: both are
// checked before the call, and the result is checked afterwards. A move is a plain
// rename within one volume; to another volume the shell would copy and delete file by
// file, and a full target or a file in use half-way would leave the folder split
// between the two, so the folder is copied whole first instead (MoveFolderAcross).
ErrorCode ShellMove(const std::u16string& from, const std::u16string& to, bool rename,
                    ErrorCode* leftBehind) {
    if (leftBehind != nullptr) {
        *leftBehind = 0;
    }
    const std::u16string source = native::StripDelimiters(from);
    const std::u16string target = native::StripDelimiters(to);
    if (!FolderExists(source)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (Exists(target)) {
        return ERROR_ALREADY_EXISTS;
    }
    if (!rename) {
        // Without MOVEFILE_COPY_ALLOWED: a folder is never copied by the system, and
        // nothing is replaced.
        if (MoveFileExW(Wide(source).c_str(), Wide(target).c_str(), 0)) {
            return 0;
        }
        const ErrorCode error = LastError();
        if (error != ERROR_NOT_SAME_DEVICE) {
            return error;
        }
        return native::MoveFolderAcross(source, target, leftBehind);
    }
    // Both lists end with two NULs: std::u16string adds one, the explicit one the other.
    std::u16string fromList = source + u'\0';
    std::u16string toList = target + u'\0';
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_RENAME;
    operation.pFrom = reinterpret_cast<PCZZWSTR>(fromList.c_str());
    operation.pTo = reinterpret_cast<PCZZWSTR>(toList.c_str());
    operation.fFlags = 0x414;  // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI
    const int result = SHFileOperationW(&operation);
    if (result != 0) {
        return static_cast<ErrorCode>(result);
    }
    if (operation.fAnyOperationsAborted) {
        return ERROR_CANCELLED;
    }
    if (!FolderExists(target)) {
        // Nothing arrived: the source went elsewhere or nowhere, which the shell did not say.
        return FolderExists(source) ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
    }
    return 0;
}

// The two shell steps one after the other. Windows refuses the rename of a folder with
// a file open inside, so the first step is itself the in-use check.
ErrorCode ParkAndMove(const std::u16string& from, const std::u16string& parking,
                      const std::u16string& to, bool& parked, ErrorCode* leftBehind) {
    parked = false;
    if (leftBehind != nullptr) {
        *leftBehind = 0;
    }
    if (const ErrorCode error = ShellMove(from, parking, true); error != 0) {
        return error;
    }
    parked = true;
    return ShellMove(parking, to, false, leftBehind);
}

}  // namespace skivora::platform
