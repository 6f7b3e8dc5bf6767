#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "EngineFixture.h"
#include "engine/SettleQueue.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

// A browser keeps an empty file under the download's final name and writes into a
// partial file beside it; the empty file must wait for the partial one, whatever form
// its name has, and nothing else may.
struct PlaceholderCase {
    const char* Title;
    const char* Placeholder;  // the empty file
    const char* Beside;       // the file written beside it meanwhile
    bool Waits;
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) {
    *os << c.Title;
}

class DownloadPlaceholder : public EngineTest,
                            public ::testing::WithParamInterface<PlaceholderCase> {
protected:
    // The finished file is read in the target while the program may still hold its lease
    // on it: the break must not end the test.
    void SetUp() override { platform::PrepareProcess(); }
};

TEST_P(DownloadPlaceholder, WaitsOnlyForItsOwnUnfinishedDownload) {
    const PlaceholderCase& c = GetParam();
    StartEngine();
    WriteFileBytes(Desktop() + c.Placeholder, "");
    WriteFileBytes(Desktop() + c.Beside, "first half");
    // Empty too, with no download of its name: it must not wait.
    WriteFileBytes(Desktop() + "lonely.txt", "");
    // Due after the placeholder: once it moved, the placeholder was decided.
    Settle();
    EXPECT_TRUE(WaitUntil([&] { return Exists(Target() + "lonely.txt"); }));
    const std::string moved = Target() + U8(platform::LowerCase(U16(c.Placeholder)));
    if (!c.Waits) {
        EXPECT_TRUE(WaitUntil([&] { return Exists(moved); }));
        return;
    }
    EXPECT_TRUE(Exists(Desktop() + c.Placeholder));
    EXPECT_FALSE(Exists(moved));
    // The download finishes: its file takes the placeholder's place, and moves whole.
    WriteFileBytes(Desktop() + c.Beside, "first half, second half");
    fs::rename(Desktop() + c.Beside, Desktop() + c.Placeholder);
    ASSERT_TRUE(WaitUntil([&] { return Exists(moved); }));
    EXPECT_EQ(ReadFileBytes(moved), "first half, second half");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DownloadPlaceholder,
    ::testing::Values(
        PlaceholderCase{"firefox_part", "paper.pdf", "paper.pdf.part", true},
        PlaceholderCase{"firefox_part_with_a_random_infix", "movie.iso", "movie.hamM1wL0.iso.part",
                        true},
        PlaceholderCase{"crdownload", "photo.jpg", "photo.jpg.crdownload", true},
        PlaceholderCase{"download", "song.mp3", "song.mp3.download", true},
        PlaceholderCase{"partial", "notes.txt", "notes.txt.partial", true},
        PlaceholderCase{"tmp", "table.csv", "table.csv.tmp", true},
        PlaceholderCase{"suffix_in_capitals", "Scan.TIFF", "Scan.TIFF.PART", true},
        PlaceholderCase{"placeholder_without_extension", "README", "README.part", true},
        PlaceholderCase{"dotted_name", "v1.2.tar", "v1.2.tar.part", true},
        PlaceholderCase{"longer_name_is_another_download", "report.txt", "reports.txt.part", false},
        PlaceholderCase{"stem_in_other_case_is_another_download", "Slides.odp", "slides.odp.part",
                        false},
        PlaceholderCase{"finished_file_beside_it", "data.bin", "data.bin.zip", false}),
    [](const auto& info) { return std::string(info.param.Title); });

// Opens of the Desktop folder itself, as a watch of its own reports them: every listing
// of the Desktop opens it.
class DesktopOpens {
public:
    explicit DesktopOpens(const std::string& desktop)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        // Its closes too: the system merges an event with the one before it when they are
        // alike, and an open is never alike a close.
        EXPECT_GE(inotify_add_watch(fd_, desktop.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_ONLYDIR),
                  0);
    }
    ~DesktopOpens() { close(fd_); }
    DesktopOpens(const DesktopOpens&) = delete;
    DesktopOpens& operator=(const DesktopOpens&) = delete;

    // The opens since the last call.
    std::size_t Take() {
        std::size_t opens = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return opens;
            }
            for (ssize_t at = 0; at < got;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                EXPECT_EQ(event.mask & IN_Q_OVERFLOW, 0u) << "opens were lost";
                // A named event is about an item inside; without a name, the folder.
                opens += event.len == 0 && (event.mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

private:
    int fd_;
};

// Whether an empty file waits for a download is decided from what the program already
// knows of the Desktop: a burst of empty files costs no more looks at the Desktop than a
// burst of one-byte files, however many items it holds.
TEST_F(EngineTest, AnEmptyFileCostsNoMoreLooksAtTheDesktopThanAFileWithBytes) {
    constexpr int Files = 300;
    WriteFileBytes(Desktop() + "elsewhere.iso.part", "a download of another file");
    StartEngine();
    DesktopOpens opens(Desktop());
    std::size_t counted[2] = {};
    const char* prefixes[2] = {"one-byte-", "empty-"};
    for (int burst = 0; burst < 2; ++burst) {
        opens.Take();
        const std::string prefix = prefixes[burst];
        for (int i = 0; i < Files; ++i) {
            Drop(prefix + std::to_string(i) + ".txt", burst == 0 ? "x" : "");
        }
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> names = FolderNames(Target());
            return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
                       return name.starts_with(prefix);
                   }) == Files;
        }));
        ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
        counted[burst] = opens.Take();
    }
    EXPECT_LE(counted[1], counted[0])
        << "the Desktop was opened " << counted[0] << " times for " << Files
        << " one-byte files and " << counted[1] << " times for as many empty files";
}

// The queue's account of the partial downloads comes from the news it is given; when
// news was lost, or the Desktop was made again, the account is made from the Desktop
// itself: a download whose arrival was lost still holds its placeholder, and one whose
// going was lost no longer does.
struct LostNewsCase {
    const char* Title;
    bool Restart;       // the Desktop was made again, rather than news lost
    bool DownloadCame;  // the download came while the news was lost, else it went
};

void PrintTo(const LostNewsCase& c, std::ostream* os) {
    *os << c.Title;
}

class DownloadAfterLostNews : public ::testing::TestWithParam<LostNewsCase> {};

TEST_P(DownloadAfterLostNews, TheAccountFollowsTheDesktop) {
    const LostNewsCase& c = GetParam();
    TempDir desktop;
    HandedOnNames handed;
    SettleQueue queue({30, 0}, desktop.Path16(), handed.Receiver());
    ASSERT_TRUE(queue.Started());
    const std::u16string partial = u"movie.hamM1wL0.iso.part";
    auto arrive = [&](const std::u16string& name, std::string_view bytes) {
        WriteFileBytes(desktop.Path() + U8(name), bytes);
        queue.Take({{name, NameChange::Came}}, {{name, name, false}});
    };

    if (c.DownloadCame) {
        WriteFileBytes(desktop.Path() + U8(partial), "first half");  // its news lost
    } else {
        WriteFileBytes(desktop.Path() + U8(partial), "first half");
        queue.Take({{partial, NameChange::Came}}, {});
        fs::remove(desktop.Path() + U8(partial));  // its news lost
    }
    if (c.Restart) {
        queue.Restart();
    } else {
        queue.Resync();
    }
    arrive(u"movie.iso", "");
    // Due after the placeholder: once it is handed on, the placeholder was decided.
    arrive(u"later.txt", "x");
    ASSERT_TRUE(handed.WaitFor(u"later.txt"));
    EXPECT_EQ(handed.Has(u"movie.iso"), !c.DownloadCame);
    if (c.DownloadCame) {
        // The download is given up: nothing holds the placeholder any more.
        fs::remove(desktop.Path() + U8(partial));
        queue.Take({{partial, NameChange::Went}}, {});
        EXPECT_TRUE(handed.WaitFor(u"movie.iso"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    News, DownloadAfterLostNews,
    ::testing::Values(LostNewsCase{"came_while_news_was_lost", false, true},
                      LostNewsCase{"went_while_news_was_lost", false, false},
                      LostNewsCase{"came_before_the_desktop_was_made_again", true, true},
                      LostNewsCase{"went_before_the_desktop_was_made_again", true, false}),
    [](const auto& info) { return std::string(info.param.Title); });

}  // namespace
}  // namespace skivora::test
