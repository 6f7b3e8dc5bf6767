#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/MonitorThread.h"
#include "engine/SettleQueue.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "settings/Options.h"
#include "support/TestSupport.h"

namespace skivora::test {

using Entry = std::vector<std::u16string>;

// An error code as the log writes it.
inline std::u16string Code(platform::ErrorCode code) {
    return platform::Decimal(code);
}

// A running engine in a temporary home: the Desktop and the target folder are real
// folders, watched with the real watcher.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        StopEngine();
        // What the program said is the first thing to read when a test fails.
        if (HasFailure()) {
            std::string log;
            for (const std::u16string& line : LogLines(LogPath())) {
                log += "    " + U8(line) + "\n";
            }
            std::cerr << "the log:\n" << log;
        }
    }

    void StartEngine(const std::function<void(TOptions&)>& configure = {},
                     NotePrompt* prompt = nullptr) {
        options_ = std::make_unique<TOptions>();
        if (configure) {
            configure(*options_);
        }
        options_->Publish();
        monitor_ = std::make_unique<TFileMonitor>(*options_, prompt, settleTimes_);
        monitor_->Start();
        ASSERT_TRUE(monitor_->WaitWatching(std::chrono::seconds(20)));
    }

    void StopEngine() {
        monitor_.reset();
        options_.reset();
    }

    std::string Desktop() const { return home_.Desktop(); }
    std::string Target() const { return home_.Documents() + "Skivora" + Delim; }
    std::u16string Target16() const { return U16(Target()); }
    std::string LogPath() const { return home_.AppData() + "Skivora" + Delim + "Log.txt"; }

    // The log's entries after the start line, each as its lines; an entry's first line
    // loses its time stamp.
    std::vector<Entry> Entries() const {
        std::vector<Entry> entries;
        for (const std::u16string& line : LogLines(LogPath())) {
            const std::size_t text = StampLength(line);
            if (text != 0) {
                if (line.find(u"Log started by: ", text) != text) {
                    entries.push_back({line.substr(text)});
                }
            } else if (!entries.empty()) {
                entries.back().push_back(line);
            }
        }
        // A batch entry ends with an empty line of its own; it is not part of the text.
        for (Entry& entry : entries) {
            if (!entry.empty() && entry.back().empty()) {
                entry.pop_back();
            }
        }
        return entries;
    }

    // The log's last entry; a failure, not a crash, when there is none.
    Entry LastEntry() const {
        const std::vector<Entry> entries = Entries();
        if (entries.empty()) {
            ADD_FAILURE() << "the log has no entry";
            return {};
        }
        return entries.back();
    }

    // Writes a file completely beside the Desktop and renames it in, so that it arrives
    // whole in one step: written on the Desktop itself it would race the program from
    // its create on.
    void Drop(const std::string& name, std::string_view bytes) {
        const std::string staging = home_.Home() + "staging/";
        std::filesystem::create_directories(staging);
        WriteFileBytes(staging + name, bytes);
        std::filesystem::rename(staging + name, Desktop() + name);
    }

    // Waits until an entry satisfies the condition, and returns it.
    Entry WaitForEntry(const std::function<bool(const Entry&)>& matches) {
        Entry found;
        WaitUntil([&] {
            for (const Entry& entry : Entries()) {
                if (matches(entry)) {
                    found = entry;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits for the entry whose first report line names the given item.
    Entry WaitForEntryNaming(const std::u16string& text) {
        return WaitForEntry([&](const Entry& entry) {
            for (const auto& line : entry) {
                if (line.find(text) != std::u16string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    // Creates a marker file and waits until it has been moved: every batch before it
    // has then been taken in.
    void Settle(const std::string& marker = "zz-marker.txt") {
        Drop(marker, "m");
        ASSERT_FALSE(WaitForEntryNaming(u"File: " + U16(marker) + u" moved").empty());
        ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    }

    // Whether path is head, a decimal tick count, "_" and name, as the program names an
    // item it sets aside; the count must lie between the tick counts the test read
    // before and after the event (the count wraps, as the program's does).
    static ::testing::AssertionResult IsAsideName(const std::u16string& path,
                                                  const std::u16string& head,
                                                  const std::u16string& name, std::int32_t before,
                                                  std::int32_t after) {
        const std::u16string tail = u"_" + name;
        if (!path.starts_with(head) || !path.ends_with(tail) ||
            path.size() <= head.size() + tail.size()) {
            return ::testing::AssertionFailure()
                   << U8(path) << " is not " << U8(head) << "<ticks>" << U8(tail);
        }
        const std::u16string count =
            path.substr(head.size(), path.size() - head.size() - tail.size());
        const bool negative = count[0] == u'-';
        const std::u16string digits = count.substr(negative ? 1 : 0);
        bool decimal =
            !digits.empty() && digits.size() <= 10 && (digits == u"0" || digits[0] != u'0');
        std::int64_t value = 0;
        for (const char16_t c : digits) {
            decimal = decimal && c >= u'0' && c <= u'9';
            value = value * 10 + (c - u'0');
        }
        if (!decimal) {
            return ::testing::AssertionFailure()
                   << U8(path) << ": \"" << U8(count) << "\" is not a decimal tick count";
        }
        const auto ticks = static_cast<std::uint32_t>(negative ? -value : value);
        const auto from = static_cast<std::uint32_t>(before);
        if (ticks - from > static_cast<std::uint32_t>(after) - from) {
            return ::testing::AssertionFailure()
                   << U8(path) << ": tick count " << U8(count) << " is not between " << before
                   << " and " << after;
        }
        return ::testing::AssertionSuccess();
    }

    // A stamp is the user's short date, a blank and the long time, or the date alone at
    // midnight, then "-> ". Tests run in the C locale on Linux ("mm/dd/yy hh:mm:ss") and
    // in en-US under Wine ("m/d/yyyy h:mm:ss AM"). Returns the length up to the entry's
    // text, or 0.
    static std::size_t StampLength(const std::u16string& line) {
        static const std::regex stamp(
            R"(^\d{1,2}/\d{1,2}/(\d{2}|\d{4})( \d{1,2}:\d{2}:\d{2}( [AP]M)?)?-> )");
        std::string head;
        for (std::size_t i = 0; i < line.size() && i < 32; ++i) {
            head.push_back(line[i] < 0x80 ? static_cast<char>(line[i]) : '?');
        }
        std::smatch match;
        return std::regex_search(head, match, stamp) ? static_cast<std::size_t>(match.length(0))
                                                     : 0;
    }

    FakeHome home_;
    // New files settle briefly, so that each test still goes through the wait; the
    // memory of gone names is off unless a test is about it.
    platform::SettleTimes settleTimes_{30, 0};
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TFileMonitor> monitor_;
};

// The names a settle queue hands on, for a test that drives the queue itself. Made
// before the queue, so that it outlives the queue's thread.
class HandedOnNames {
public:
    SettleQueue::Ready Receiver() {
        return [this](std::vector<Candidate> items) {
            std::lock_guard guard(lock_);
            for (const Candidate& item : items) {
                names_.push_back(item.DesktopName);
            }
            handed_.notify_all();
        };
    }
    std::vector<std::u16string> Names() {
        std::lock_guard guard(lock_);
        return names_;
    }
    bool Has(const std::u16string& name) {
        std::lock_guard guard(lock_);
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    bool WaitFor(const std::u16string& name) {
        std::unique_lock guard(lock_);
        return handed_.wait_for(guard, std::chrono::seconds(20), [&] {
            return std::find(names_.begin(), names_.end(), name) != names_.end();
        });
    }

private:
    std::mutex lock_;
    std::condition_variable handed_;
    std::vector<std::u16string> names_;
};

// Answers every note request with a script, and can hold the answer until the
// program stops.
class ScriptedPrompt : public NotePrompt {
public:
    NoteAnswer Answer;
    bool HoldUntilStop = false;

    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop) override {
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        if (HoldUntilStop) {
            while (!stop.WaitFor(60000)) {
            }
            return {NoteResult::Abort, request.FileName, u""};
        }
        NoteAnswer answer = Answer;
        if (answer.FileName.empty()) {
            answer.FileName = request.FileName;
        }
        return answer;
    }

    std::vector<NoteRequest> Requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    std::mutex lock_;
    std::vector<NoteRequest> requests_;
};

}  // namespace skivora::test
