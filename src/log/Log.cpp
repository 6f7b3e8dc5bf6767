#include "log/Log.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/Text.h"

namespace skivora {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The line as UTF-16LE bytes that any reader accepts.
std::string WellFormedBytes(std::u16string_view text) {
    std::u16string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (IsLoneSurrogate(text, at)) {
            AppendEscapedUnit(safe, text[at]);
        } else {
            safe.push_back(text[at]);
        }
    }
    return platform::ToUtf16Le(safe);
}

}  // namespace

bool IsLoneSurrogate(std::u16string_view text, std::size_t at) {
    const char16_t unit = text[at];
    if (IsHighSurrogate(unit)) {
        return at + 1 >= text.size() || !IsLowSurrogate(text[at + 1]);
    }
    if (IsLowSurrogate(unit)) {
        return at == 0 || !IsHighSurrogate(text[at - 1]);
    }
    return false;
}

void AppendEscapedUnit(std::u16string& out, char16_t unit) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
        out += u"\\x";
        out.push_back(hex[(unit >> 4) & 0xF]);
        out.push_back(hex[unit & 0xF]);
        return;
    }
    out += u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(hex[(unit >> shift) & 0xF]);
    }
}

TLogger::TLogger(Clock clock)
    : clock_(std::move(clock)), userName_(platform::AccountName().value_or(u"Unknown user")) {}

TLogger::~TLogger() {
    Close();
}

void TLogger::SetFileName(const std::u16string& name) {
    if (FileName() == name) {
        return;
    }
    Close();
    std::lock_guard guard(nameLock_);
    fileName_ = name;
}

void TLogger::Open() {
    const std::u16string name = FileName();
    // A second open of the same file would collide with this logger's own lock.
    if (name.empty() || IsOpen()) {
        return;
    }
    platform::ErrorCode error = 0;
    {
        // Synchronized readers and writers must not see the handle change under them.
        std::unique_lock guard(lock_);
        if (!platform::FileExists(name)) {
            error = platform::CreateNewFile(name);
        }
        if (error == 0) {
            error = logStream_.Open(name);
        }
    }
    if (error == 0) {
        error = AppendLine(Stamp() + u"-> Log started by: " + userName_);
    }
    // A log that cannot be written (a link, a pipe, a folder under its name) stays
    // closed: its lines are dropped, and no move or stop ever waits for it.
    if (error != 0) {
        {
            std::unique_lock guard(lock_);
            logStream_.Close();
            // A closed log loses nothing more; its start line is no entry to count.
            const std::lock_guard writing(writing_);
            lost_ = 0;
            if (failing_.exchange(false) && listener_) {
                listener_();
            }
        }
        std::lock_guard guard(nameLock_);
        fileName_.clear();
    }
}

void TLogger::Add(const std::u16string& text) {
    WriteLine(Stamp() + u"-> " + text);
}

void TLogger::WriteLine(const std::u16string& text) {
    AppendLine(text);
}

platform::ErrorCode TLogger::AppendLine(const std::u16string& text) {
    const auto guard = LockIfSynchronized<std::unique_lock<std::shared_mutex>>();
    if (!logStream_.IsOpen()) {
        return 0;
    }
    const std::lock_guard writing(writing_);
    return AppendCountedLocked(text + LineEnd);
}

platform::ErrorCode TLogger::AppendCountedLocked(const std::u16string& line) {
    // One append per line keeps lines from concurrent writers from interleaving; the
    // count goes in the same append as the entry after it, so it is written once, and
    // stands where the gap is.
    std::string bytes = lost_ > 0 ? WellFormedBytes(LostEntriesLine()) : std::string();
    bytes += WellFormedBytes(line);
    const platform::ErrorCode error = logStream_.Append(bytes);
    const bool failing = error != 0;
    if (failing) {
        ++lost_;
    } else {
        lost_ = 0;
    }
    if (failing_.exchange(failing) != failing && listener_) {
        listener_();
    }
    return error;
}

std::u16string TLogger::LostEntriesLine() const {
    const std::string count = std::to_string(lost_);
    return Stamp() + u"-> Log entries lost: " + std::u16string(count.begin(), count.end()) +
           LineEnd;
}

void TLogger::Close() {
    if (!IsOpen()) {
        return;
    }
    std::unique_lock guard(lock_);
    const std::lock_guard writing(writing_);
    const std::string stop = platform::ToUtf16Le(Stamp() + u"-> Log stopped" + LineEnd +
                                                 std::u16string(31, u'=') + LineEnd);
    // The count, when there is one, goes first; should the two not fit, the stop lines
    // still go in alone when they can.
    if (lost_ > 0 && logStream_.Append(WellFormedBytes(LostEntriesLine()) + stop) == 0) {
        lost_ = 0;
    } else {
        logStream_.Append(stop);
    }
    logStream_.Close();
}

std::u16string TLogger::ReadAll() {
    if (!IsOpen()) {
        return u"Log not opened";
    }
    const auto guard = LockIfSynchronized<std::shared_lock<std::shared_mutex>>();
    std::string bytes;
    logStream_.ReadAll(bytes);
    return platform::FromUtf16Le(bytes);
}

void TLogger::Clear() {
    if (!IsOpen()) {
        return;
    }
    {
        const auto guard = LockIfSynchronized<std::unique_lock<std::shared_mutex>>();
        const std::lock_guard writing(writing_);
        // The entries lost before would have gone with the others.
        if (logStream_.Truncate() == 0) {
            lost_ = 0;
        }
    }
    Add(u"Log cleared by: " + userName_);
}

void TLogger::SetSynchronized(bool on) {
    if (synchronized_.load() == on) {
        return;
    }
    std::unique_lock guard(lock_);
    synchronized_.store(on);
}

std::u16string TLogger::FileName() const {
    std::lock_guard guard(nameLock_);
    return fileName_;
}

bool TLogger::IsOpen() const {
    return logStream_.IsOpen();
}

std::int64_t TLogger::LostEntries() const {
    const std::lock_guard writing(writing_);
    return lost_;
}

void TLogger::SetStateListener(StateListener listener) {
    const std::lock_guard writing(writing_);
    listener_ = std::move(listener);
}

std::u16string TLogger::Stamp() const {
    return platform::FormatTimeStamp(clock_());
}

}  // namespace skivora
