#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/System.h"

namespace skivora {

// True when text[at] is a surrogate without its partner. A byte of a file name that is
// not UTF-8 travels as one (U+DC80 + byte - 0x80), and strict readers of the log stop
// at the first they meet.
bool IsLoneSurrogate(std::u16string_view text, std::size_t at);

// Writes a unit that must not stand in the log as it is, visibly: \xNN for a lone
// surrogate that stands for the byte NN of a name, \uXXXX for any other unit.
void AppendEscapedUnit(std::u16string& out, char16_t unit);

// The operation log: UTF-16LE without a byte-order mark, CR LF line ends, one
// time-stamped entry per Add. Lines from many threads stay whole because each is
// handed to the system in one append. The file is always well-formed UTF-16: a lone
// surrogate in a line is written escaped (AppendEscapedUnit).
//
// An entry that cannot be written (a full disk) leaves nothing in the file and is
// counted; the next write that succeeds is preceded by one entry "Log entries lost: N".
// Moves never wait for the log: a failed write costs no more than a successful one.
class TLogger {
public:
    using Clock = std::function<platform::LocalTime()>;
    // Told on the writing thread each time the log stops taking entries and each time it
    // takes them again; it must not wait, and reads the state itself (Failing), since
    // news from two threads may arrive in either order.
    using StateListener = std::function<void()>;

    explicit TLogger(Clock clock = platform::Now);
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    void SetFileName(const std::u16string& name);
    void Open();
    void Add(const std::u16string& text);
    void WriteLine(const std::u16string& text);
    void Close();
    std::u16string ReadAll();
    void Clear();
    void SetSynchronized(bool on);

    // Empty while no file is set and after a failed Open.
    std::u16string FileName() const;
    const std::u16string& UserName() const { return userName_; }
    bool IsOpen() const;

    // True from a write that failed until one succeeds.
    bool Failing() const { return failing_.load(); }
    // Entries lost since the log last took one; the count goes into the file, and back
    // to 0, with the next write that succeeds. Clear forgets it with the entries.
    std::int64_t LostEntries() const;
    // Replaces the listener; once this returns, the old one is no longer running.
    void SetStateListener(StateListener listener);

private:
    std::u16string Stamp() const;
    // The lock, taken only in synchronized mode. The mode is read once: it may change
    // meanwhile, and only a lock that was taken may be released.
    template <typename Lock>
    Lock LockIfSynchronized() const {
        Lock guard(lock_, std::defer_lock);
        if (synchronized_.load()) {
            guard.lock();
        }
        return guard;
    }
    // Open must notice a lost start line, which Add and WriteLine do not report.
    platform::ErrorCode AppendLine(const std::u16string& text);
    // Appends the line, after the count of lost entries when there is one, and keeps the
    // count. The caller holds writing_.
    platform::ErrorCode AppendCountedLocked(const std::u16string& line);
    std::u16string LostEntriesLine() const;

    Clock clock_;
    std::u16string userName_;
    mutable std::shared_mutex lock_;
    // FileName may be read from worker threads while the UI thread changes the name.
    mutable std::mutex nameLock_;
    std::u16string fileName_;
    platform::LogFile logStream_;
    std::atomic<bool> synchronized_{false};
    // Taken after lock_: the lost count, its line and the entry after it go together.
    mutable std::mutex writing_;
    std::int64_t lost_ = 0;
    std::atomic<bool> failing_{false};
    StateListener listener_;
};

}  // namespace skivora
