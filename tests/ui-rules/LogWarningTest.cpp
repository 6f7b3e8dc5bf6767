/*
 * Plays timed reports of a failing or working log into the warning rule and checks which of them
 * are due a notice, then checks the label text for both states. The times are made up, so hours
 * pass without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/rules/LogWarning.h"

namespace skivora {
namespace {

using std::chrono::minutes;

struct News {
    bool failing;
    int atMinute;
    bool notice;  // whether the windows show the notice on hearing it
};

TEST(LogWriteWarningRule, TellsOncePerTrouble) {
    // Minute 60 is told although writing had resumed just 50 minutes before, while minute 59 is
    // not, 56 minutes after a recovery: the quiet time does not run from the recovery. Without a
    // recovery in between, even minute 600 stays silent.
    const struct {
        const char* title;
        std::vector<News> news;
    } cases[] = {
        {"a log that writes says nothing", {{false, 0, false}, {false, 5, false}}},
        {"failing is told once, however long it lasts",
         {{true, 0, true}, {true, 0, false}, {true, 1, false}, {true, 600, false}}},
        {"writing again is not a notice", {{true, 0, true}, {false, 3, false}}},
        {"a disk that fills and frees within the quiet time is told once",
         {{true, 0, true},
          {false, 1, false},
          {true, 2, false},
          {false, 3, false},
          {true, 59, false}}},
        {"failing again after the quiet time is told again",
         {{true, 0, true},
          {false, 10, false},
          {true, 60, true},
          {false, 61, false},
          {true, 62, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The object remembers earlier news, so each case needs a new one and its news in order.
        LogWriteWarning warning;
        // Keeps minute 0 well away from the clock's own zero.
        const auto start = LogWriteWarning::Clock::time_point{} + std::chrono::hours(1000);
        for (std::size_t i = 0; i < c.news.size(); ++i) {
            const News& news = c.news[i];
            EXPECT_EQ(warning.NoticeDue(news.failing, start + minutes(news.atMinute)), news.notice)
                << "news " << i;
        }
    }
}

TEST(LogWriteWarningRule, LabelSaysWhileTheLogFails) {
    EXPECT_EQ(LogFileLabelText(u"/home/al/Log.txt", false), u"Log file: /home/al/Log.txt");
    EXPECT_EQ(LogFileLabelText(u"/home/al/Log.txt", true),
              u"Log file: /home/al/Log.txt (cannot be written: entries are being lost)");
    // A log that never opened has no path, as before.
    EXPECT_EQ(LogFileLabelText(u"", false), u"Log file: ");
}

}  // namespace
}  // namespace skivora
