/*
 * Answers questions about the user's environment through Win32: shell folders, the temporary and
 * home paths, the account name, the clock and tick counter, and dates in the user's locale. Folder
 * paths leave here ending in a delimiter, so a name can be appended directly. Failures surface as
 * nullopt or an empty string, without an error code. No state is kept between calls, but
 * PrepareProcess changes the error mode of the whole process.
 */
#include "platform/System.h"

#include <windows.h>
// The shell's declarations need windows.h first.
#include <shlobj.h>

#include <string>
#include <vector>

#include "Native.h"

namespace skivora::platform {

namespace {

using native::Narrow16;
using native::WithDelimiter;

std::optional<std::u16string> ShellFolder(int csidl) {
    wchar_t path[MAX_PATH + 1] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == E_FAIL ||
        path[0] == L'\0') {
        return std::nullopt;
    }
    return WithDelimiter(Narrow16(path, wcslen(path)));
}

// Asks for the size first, then formats into a buffer of that size; a failure in either call gives
// an empty string.
std::u16string DateOrTime(bool date, const SYSTEMTIME& fields) {
    const auto call = [&](wchar_t* buffer, int size) {
        return date ? GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr,
                                      buffer, size, nullptr)
                    : GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &fields, nullptr, buffer, size);
    };
    const int size = call(nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size));
    const int length = call(buffer.data(), size);
    if (length <= 0) {
        return {};
    }
    // The count includes the terminating NUL: a date of 10 characters returns 11, and 10 are kept.
    return Narrow16(buffer.data(), static_cast<std::size_t>(length - 1));
}

}  // namespace

std::optional<std::u16string> QueryFolder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Desktop:
            return ShellFolder(CSIDL_DESKTOPDIRECTORY);
        case KnownFolder::Documents:
            return ShellFolder(CSIDL_PERSONAL);
        case KnownFolder::LocalAppData:
            return ShellFolder(CSIDL_LOCAL_APPDATA);
    }
    return std::nullopt;
}

std::u16string TempPath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        // The first call names the size it needs.
        buffer.resize(length + 1);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // Zero means failure. A length still above the buffer means the path grew between the two
    // calls, and the buffer holds no usable text.
    if (length == 0 || length > buffer.size()) {
        return {};
    }
    return WithDelimiter(Narrow16(buffer.data(), length));
}

std::u16string HomePath() {
    return ShellFolder(CSIDL_PROFILE).value_or(std::u16string());
}

std::optional<std::u16string> AccountName() {
    wchar_t name[257] = {};  // UNLEN + 1
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || name[0] == L'\0') {
        return std::nullopt;
    }
    return Narrow16(name, wcslen(name));
}

// The milliseconds turn negative after about 24.9 days of uptime and wrap after about 49.7, so
// compare two readings by their unsigned difference, not by order.
std::int32_t TickCount() {
    return static_cast<std::int32_t>(GetTickCount());
}

void PrepareProcess() {
    // A drive without its medium would otherwise put up a system error box, which a
    // program without windows can never answer.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

LocalTime Now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::u16string FormatTimeStamp(const LocalTime& time) {
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(time.Year);
    fields.wMonth = static_cast<WORD>(time.Month);
    fields.wDay = static_cast<WORD>(time.Day);
    fields.wHour = static_cast<WORD>(time.Hour);
    fields.wMinute = static_cast<WORD>(time.Minute);
    fields.wSecond = static_cast<WORD>(time.Second);
    std::u16string text = DateOrTime(true, fields);
    // Exactly midnight yields the date alone; 00:00:01 already adds a space and the time.
    if (time.Hour != 0 || time.Minute != 0 || time.Second != 0) {
        text += u' ';
        text += DateOrTime(false, fields);
    }
    return text;
}

}  // namespace skivora::platform
