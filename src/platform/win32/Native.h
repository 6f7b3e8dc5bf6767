#pragma once

#include <windows.h>

#include <string>

// windows.h names ReplaceFileW "ReplaceFile", which is our Files.h call.
#undef ReplaceFile

#include "platform/System.h"

// Small helpers on wide paths and handles that the Windows backend's files share.
namespace skivora::platform::native {

// A UTF-16 path as the W calls take it; wchar_t is 16 bits on Windows.
inline std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

inline std::u16string Narrow16(const wchar_t* text, std::size_t length) {
    return std::u16string(text, text + length);
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers lack: a folder where only a
// file is taken.
inline constexpr ErrorCode ErrorDirectoryNotSupported = 336;

inline ErrorCode LastError() {
    return static_cast<ErrorCode>(GetLastError());
}

inline bool IsDelimiter(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The path without trailing delimiters, except a drive's root ("C:\").
std::u16string StripDelimiters(std::u16string path);

// Ends with PathDelimiter (an empty path stays empty).
std::u16string WithDelimiter(std::u16string path);

// The folder part of a path, ending with its delimiter; empty for a bare name.
std::u16string ParentOf(const std::u16string& path);

// Closes the handle when it goes; INVALID_HANDLE_VALUE and null both mean "none".
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    // Gives the handle up without closing it.
    HANDLE Release() {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset() {
        if (Valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Opens an existing item for its attributes only, without following a link of its own
// and without getting in the way of anyone else's access (every sharing mode).
Handle OpenForAttributes(const std::u16string& path);

// Opens an existing folder for listing and watching, sharing everything; flags are
// added to the backup-semantics flag that a folder needs (FILE_FLAG_OVERLAPPED).
Handle OpenFolder(const std::u16string& path, DWORD flags = 0);

}  // namespace skivora::platform::native
