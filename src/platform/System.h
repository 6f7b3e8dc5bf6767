#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skivora::platform {

// errno on POSIX, GetLastError or a shell result code on Windows.
using ErrorCode = std::int32_t;

#ifdef _WIN32
inline constexpr char16_t PathDelimiter = u'\\';
#else
inline constexpr char16_t PathDelimiter = u'/';
#endif

// Whether two names that differ only in letter case name one item: on Windows they do,
// on Linux they are two items.
#ifdef _WIN32
inline constexpr bool NamesIgnoreCase = true;
#else
inline constexpr bool NamesIgnoreCase = false;
#endif

// The name pattern of this system's own launcher files, which users keep on the
// Desktop on purpose; empty where the pattern is one that every system excludes
// already (the Windows shortcut, *.lnk).
#ifdef _WIN32
inline constexpr std::u16string_view NativeLauncherPattern = u"";
#else
inline constexpr std::u16string_view NativeLauncherPattern = u"*.desktop";
#endif

// The path with one delimiter at its end, as every folder path of the program is kept.
inline std::u16string WithTrailingDelimiter(std::u16string path) {
    if (path.empty() || path.back() != PathDelimiter) {
        path += PathDelimiter;
    }
    return path;
}

// The codes that callers decide on, as each system names them; the log shows them as
// the system's own numbers.
#ifdef _WIN32
// ERROR_SHARING_VIOLATION: another program has the item open.
inline constexpr ErrorCode InUseError = 32;
// ERROR_FILE_NOT_FOUND.
inline constexpr ErrorCode NotFoundError = 2;
// ERROR_ALREADY_EXISTS: a move or a new folder met something under its name.
inline constexpr ErrorCode ExistsError = 183;
// ERROR_FILE_INVALID: the item was altered from outside since it was last seen.
inline constexpr ErrorCode ChangedError = 1006;
// ERROR_OPERATION_ABORTED: the program's stop ended the operation before it began.
inline constexpr ErrorCode StoppedError = 995;
#else
inline constexpr ErrorCode InUseError = EBUSY;
inline constexpr ErrorCode NotFoundError = ENOENT;
inline constexpr ErrorCode ExistsError = EEXIST;
inline constexpr ErrorCode ChangedError = ESTALE;
inline constexpr ErrorCode StoppedError = ECANCELED;
#endif

enum class KnownFolder { Desktop, Documents, LocalAppData };

// The folder's path ending with PathDelimiter, or nullopt when the system cannot
// name it (the caller then picks its own fallback).
std::optional<std::u16string> QueryFolder(KnownFolder folder);

// The temporary-files folder ending with PathDelimiter; empty when unknown.
std::u16string TempPath();

// The user's home folder ending with PathDelimiter; empty when unknown.
std::u16string HomePath();

// The account name of the user running the program, or nullopt when it cannot be read.
std::optional<std::u16string> AccountName();

// Milliseconds of a monotonic clock, wrapping as a signed 32-bit number.
std::int32_t TickCount();

// Ignores the signals that platform operations may raise as a side effect (a broken
// file lease sends SIGIO on Linux, a write past the file-size limit SIGXFSZ, which
// then fails as EFBIG), readies what the moves need at full size, and has the threads
// share one heap, so that what one frees another can use. Call
// once, before any thread starts.
void PrepareProcess();

struct LocalTime {
    int Year = 1970;
    int Month = 1;  // 1..12
    int Day = 1;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

LocalTime Now();

// The user's short date format, one blank and the long time format; at exactly
// midnight the date stands alone.
std::u16string FormatTimeStamp(const LocalTime& time);

}  // namespace skivora::platform
