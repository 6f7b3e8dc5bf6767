#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/MonitorThread.h"
#include "settings/Options.h"
#include "support/TestSupport.h"

namespace skivora::test {

using Entry = std::vector<std::u16string>;

// A running engine in a temporary home: the Desktop and the target folder are real
// folders, watched with the real watcher.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override { StopEngine(); }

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
    std::string Target() const { return home_.Documents() + "Skivora/"; }
    std::u16string Target16() const { return U16(Target()); }
    std::string LogPath() const { return home_.AppData() + "Skivora/Log.txt"; }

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
        WriteFileBytes(Desktop() + marker, "m");
        ASSERT_FALSE(WaitForEntryNaming(u"File: " + U16(marker) + u" moved").empty());
        ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    }

    // Tests run in the C locale: a stamp is "mm/dd/yy", a blank and "hh:mm:ss" unless
    // at midnight, then "-> ". Returns the length up to the entry's text, or 0.
    static std::size_t StampLength(const std::u16string& line) {
        auto digits = [&](std::size_t at, std::u16string_view shape) {
            if (line.size() < at + shape.size()) {
                return false;
            }
            for (std::size_t i = 0; i < shape.size(); ++i) {
                const char16_t c = line[at + i];
                if (shape[i] == u'9' ? (c < u'0' || c > u'9') : c != shape[i]) {
                    return false;
                }
            }
            return true;
        };
        if (!digits(0, u"99/99/99")) {
            return 0;
        }
        if (digits(8, u"-> ")) {
            return 11;
        }
        return digits(8, u" 99:99:99-> ") ? 20 : 0;
    }

    FakeHome home_;
    // New files settle briefly, so that each test still goes through the wait; the
    // memory of gone names is off unless a test is about it.
    platform::SettleTimes settleTimes_{30, 0};
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TFileMonitor> monitor_;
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
