/*
 * Asks Windows for two paths as UTF-16 strings: the user's Startup folder and the running
 * program's own file.
 */
#include "platform/Autostart.h"

#include <windows.h>
// The shell's declarations need windows.h first.
#include <shlobj.h>

#include <string>
#include <vector>

#include "Native.h"
#include "platform/Text.h"

namespace skivora::platform {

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
        // A path that does not fit is cut and the full buffer size returned, so only a smaller
        // length proves it whole.
        if (length < buffer.size()) {
            return native::Narrow16(buffer.data(), length);
        }
        // Doubling from 261 gives 522, 1044 and so on; 33408 is the last size tried.
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace skivora::platform
