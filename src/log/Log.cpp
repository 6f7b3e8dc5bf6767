#include "log/Log.h"

#include <utility>

#include "platform/Text.h"

namespace skivora {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

}  // namespace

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
    // One append per line keeps lines from concurrent writers from interleaving.
    return logStream_.Append(platform::ToUtf16Le(text + LineEnd));
}

void TLogger::Close() {
    if (!IsOpen()) {
        return;
    }
    std::unique_lock guard(lock_);
    const std::u16string stop =
        Stamp() + u"-> Log stopped" + LineEnd + std::u16string(31, u'=') + LineEnd;
    logStream_.Append(platform::ToUtf16Le(stop));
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
        logStream_.Truncate();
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

std::u16string TLogger::Stamp() const {
    return platform::FormatTimeStamp(clock_());
}

}  // namespace skivora
