#include "platform/System.h"

#include <fcntl.h>
#include <langinfo.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace skivora::platform {

namespace {

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

// A folder without its trailing slashes, so "/" becomes "" and joins as "/sub".
std::string WithoutSlash(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::optional<passwd> LookUpAccount(std::vector<char>& buffer) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr) {
            return std::nullopt;
        }
        return entry;
    }
}

// The home folder without a trailing slash; nullopt when neither HOME nor the password
// database names one.
std::optional<std::string> HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        std::vector<char> buffer;
        if (auto account = LookUpAccount(buffer); account && account->pw_dir != nullptr) {
            home = account->pw_dir;
        }
    }
    if (home.empty()) {
        return std::nullopt;
    }
    return WithoutSlash(home);
}

// Reads one XDG_<KEY>_DIR entry of user-dirs.dirs with the rules xdg-user-dirs itself
// uses: only "$HOME/..." and absolute values count, a backslash escapes the next
// character, and the last matching line wins.
std::optional<std::string> UserDir(const std::string& key, const std::optional<std::string>& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (!IsAbsolute(config)) {
        if (!home) {
            return std::nullopt;
        }
        config = *home + "/.config";
    }
    std::ifstream file(WithoutSlash(config) + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    const std::string name = "XDG_" + key + "_DIR";
    while (std::getline(file, line)) {
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, name.size(), name) != 0) {
            continue;
        }
        p = line.find_first_not_of(" \t", p + name.size());
        if (p == std::string::npos || line[p] != '=') {
            continue;
        }
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line[p] != '"') {
            continue;
        }
        ++p;
        std::string value;
        if (line.compare(p, 6, "$HOME/") == 0) {
            if (!home) {
                continue;
            }
            value = *home + "/";
            p += 6;
        } else if (p >= line.size() || line[p] != '/') {
            continue;
        }
        for (; p < line.size() && line[p] != '"'; ++p) {
            if (line[p] == '\\' && p + 1 < line.size()) {
                ++p;
            }
            value.push_back(line[p]);
        }
        found = value;
    }
    return found;
}

std::optional<std::u16string> Folder(std::optional<std::string> path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return FromNative(WithSlash(*path));
}

std::string Format(const char* format, const tm& fields) {
    if (*format == '\0') {
        return {};
    }
    std::string buffer(128, '\0');
    for (;;) {
        const std::size_t length = strftime(buffer.data(), buffer.size(), format, &fields);
        // strftime gives 0 both for "too small" and for an empty result; a format that
        // still yields nothing at 4 KiB is taken as empty.
        if (length > 0 || buffer.size() >= 4096) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::u16string> QueryFolder(KnownFolder folder) {
    const std::optional<std::string> home = HomeFolder();
    switch (folder) {
        case KnownFolder::Desktop:
            if (auto path = UserDir("DESKTOP", home)) {
                return Folder(path);
            }
            return home ? Folder(*home + "/Desktop") : std::nullopt;
        case KnownFolder::Documents:
            if (auto path = UserDir("DOCUMENTS", home)) {
                return Folder(path);
            }
            return home ? Folder(*home + "/Documents") : std::nullopt;
        case KnownFolder::LocalAppData: {
            // Relative values are invalid by the XDG base directory rules.
            const std::string data = Env("XDG_DATA_HOME");
            if (IsAbsolute(data)) {
                return Folder(data);
            }
            return home ? Folder(*home + "/.local/share") : std::nullopt;
        }
    }
    return std::nullopt;
}

std::u16string TempPath() {
    const std::string temp = Env("TMPDIR");
    return FromNative(WithSlash(temp.empty() ? std::string("/tmp") : temp));
}

std::u16string HomePath() {
    const std::optional<std::string> home = HomeFolder();
    return home ? FromNative(*home + "/") : std::u16string();
}

std::optional<std::u16string> AccountName() {
    std::vector<char> buffer;
    const std::optional<passwd> account = LookUpAccount(buffer);
    if (!account || account->pw_name == nullptr || *account->pw_name == '\0') {
        return std::nullopt;
    }
    return FromNative(account->pw_name);
}

std::int32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

void PrepareProcess() {
    // Breaking a file lease sends SIGIO to the holder, and its default action would end
    // the program in the middle of a move.
    signal(SIGIO, SIG_IGN);
    // A write past the user's file-size limit (ulimit -f) sends SIGXFSZ, whose default
    // action ends the program, mid-copy and without its stop lines. Ignored, the write
    // fails with EFBIG instead, and the copy is given up like any other that fails.
    signal(SIGXFSZ, SIG_IGN);
    // A folder move holds hundreds of files open at once. Growing the process's table
    // of descriptors for them later, with threads running, waits for every processor
    // to pass a quiescent point (milliseconds each time); grown now, it never has to.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > 1) {
        const int highest = static_cast<int>(std::min<rlim_t>(files.rlim_cur - 1, 1023));
        // Never over a descriptor that the program was handed.
        const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (any >= 0 && any < highest && fcntl(highest, F_GETFD) == -1 && errno == EBADF &&
            dup2(any, highest) == highest) {
            close(highest);
        }
        if (any >= 0) {
            close(any);
        }
    }
#ifdef __GLIBC__
    // A burst's items are made on the watcher's thread and freed on the movers'. With
    // an arena per thread, glibc keeps what each freed for that thread alone: a burst of
    // 100,000 files left 114 MB resident for 39 MB of live heap; with one arena, 84 MB,
    // and the burst ran faster.
    mallopt(M_ARENA_MAX, 1);
#endif
}

// glibc serializes its time-zone state with a lock of its own that thread checkers
// cannot see; one lock of ours around every use of it keeps them quiet and costs
// nothing next to a log write.
static std::mutex zoneLock;

LocalTime Now() {
    std::lock_guard guard(zoneLock);
    // localtime_r, unlike localtime, need not look at the zone again; without this a
    // change of the system's time zone would not reach the log until a restart.
    tzset();
    const time_t now = time(nullptr);
    tm fields{};
    localtime_r(&now, &fields);
    return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

std::u16string FormatTimeStamp(const LocalTime& time) {
    std::lock_guard guard(zoneLock);
    tm fields{};
    fields.tm_year = time.Year - 1900;
    fields.tm_mon = time.Month - 1;
    fields.tm_mday = time.Day;
    fields.tm_hour = time.Hour;
    fields.tm_min = time.Minute;
    fields.tm_sec = time.Second;
    fields.tm_isdst = -1;
    // mktime fills in the weekday and the zone a format may ask for; it may also move
    // a time inside a daylight-saving gap, so the given fields are put back afterwards.
    tm normalized = fields;
    if (mktime(&normalized) != static_cast<time_t>(-1)) {
        normalized.tm_year = fields.tm_year;
        normalized.tm_mon = fields.tm_mon;
        normalized.tm_mday = fields.tm_mday;
        normalized.tm_hour = fields.tm_hour;
        normalized.tm_min = fields.tm_min;
        normalized.tm_sec = fields.tm_sec;
        fields = normalized;
    }

    // nl_langinfo's buffer may be reused by a later call, so each format is copied
    // before the next one is asked for.
    const std::string dateFormat = nl_langinfo(D_FMT);
    std::string text = Format(dateFormat.c_str(), fields);
    if (time.Hour != 0 || time.Minute != 0 || time.Second != 0) {
        const std::string timeFormat = nl_langinfo(T_FMT);
        text += ' ';
        text += Format(timeFormat.c_str(), fields);
    }
    return FromNative(text);
}

}  // namespace skivora::platform
