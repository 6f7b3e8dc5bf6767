#include "log/Log.h"

#include <utility>

namespace skivora {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

std::string EncodeUtf16Le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // A torn or foreign last byte cannot form a character, so it is left out.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    return text;
}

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
    // Read once: the mode may change meanwhile, and only the lock taken may be released.
    const bool synchronized = synchronized_.load();
    std::unique_lock guard(lock_, std::defer_lock);
    if (synchronized) {
        guard.lock();
    }
    if (!logStream_.IsOpen()) {
        return 0;
    }
    // One append per line keeps lines from concurrent writers from interleaving.
    return logStream_.Append(EncodeUtf16Le(text + LineEnd));
}

void TLogger::Close() {
    if (!IsOpen()) {
        return;
    }
    std::unique_lock guard(lock_);
    const std::u16string stop =
        Stamp() + u"-> Log stopped" + LineEnd + std::u16string(31, u'=') + LineEnd;
    logStream_.Append(EncodeUtf16Le(stop));
    logStream_.Close();
}

std::u16string TLogger::ReadAll() {
    if (!IsOpen()) {
        return u"Log not opened";
    }
    const bool synchronized = synchronized_.load();
    std::shared_lock guard(lock_, std::defer_lock);
    if (synchronized) {
        guard.lock();
    }
    std::string bytes;
    logStream_.ReadAll(bytes);
    return DecodeUtf16Le(bytes);
}

void TLogger::Clear() {
    if (!IsOpen()) {
        return;
    }
    {
        const bool synchronized = synchronized_.load();
        std::unique_lock guard(lock_, std::defer_lock);
        if (synchronized) {
            guard.lock();
        }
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
