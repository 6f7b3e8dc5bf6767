#include "platform/Autostart.h"

#include <windows.h>
// The shell's declarations need windows.h first.
#include <shlobj.h>

#include <string>
#include <vector>

#include "Native.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace {

// An entry is a few hundred bytes; anything much larger is not ours to read.
constexpr std::size_t kEntryLimit = 64 * 1024;

}  // namespace

// The user's Startup folder: what lies there starts at login.
std::u16string AutostartFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_STARTUP, nullptr, SHGFP_TYPE_CURRENT, path) == E_FAIL ||
        path[0] == L'\0') {
        return {};
    }
    return native::WithDelimiter(native::Narrow16(path, wcslen(path)));
}

std::u16string ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return native::Narrow16(buffer.data(), length);
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::u16string> ReadAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    if (ReadWholeFile(folder + std::u16string(fileName), bytes, kEntryLimit) != 0) {
        return std::nullopt;
    }
    return FromNative(bytes);
}

ErrorCode WriteAutostartEntry(std::u16string_view fileName, std::u16string_view text) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (const ErrorCode error = CreateFolderTree(folder); error != 0) {
        return error;
    }
    return ReplaceFile(folder + std::u16string(fileName), ToNative(text));
}

ErrorCode RemoveAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return 0;
    }
    const std::u16string path = folder + std::u16string(fileName);
    if (!DeleteFileW(native::Wide(path).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return static_cast<ErrorCode>(error);
        }
    }
    return 0;
}

}  // namespace skivora::platform
