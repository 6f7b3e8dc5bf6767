#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "EngineFixture.h"
#include "engine/SettleQueue.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

struct LockCase {
    const char* Title;
    const char* Lock;  // beside Report.odt
    bool Link;         // Emacs's lock is a dangling symbolic link
    // When the application opened the document.
    enum { AfterStart, BeforeStart, WhilePaused } Opened;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.Title;
}

class ApplicationLock : public EngineTest, public ::testing::WithParamInterface<LockCase> {};

// Linux applications close a document between saves and keep a lock file beside it
// instead: while the lock is there, the document waits without a word, and the lock
// itself, a hidden item, is never taken. When the application lets go, it moves.
TEST_P(ApplicationLock, KeepsTheDocumentWaitingUntilTheLockGoes) {
    const std::string lock = Desktop() + GetParam().Lock;
    auto makeLock = [&] {
        if (GetParam().Link) {
            fs::create_symlink("user@host.1234:1700000000", lock);
        } else {
            WriteFileBytes(lock, "lock");
        }
    };
    if (GetParam().Opened == LockCase::BeforeStart) {
        makeLock();
    }
    StartEngine();
    if (GetParam().Opened == LockCase::WhilePaused) {
        options_->Paused = true;
        const auto before = monitor_->BatchCount();
        makeLock();
        ASSERT_TRUE(WaitUntil([&] { return monitor_->BatchCount() > before; }));
        options_->Paused = false;
    } else if (GetParam().Opened == LockCase::AfterStart) {
        makeLock();
    }
    WriteFileBytes(Desktop() + "Report.odt", "document");
    // A later file settles and moves while the document still waits.
    Settle();
    EXPECT_EQ(ReadFileBytes(Desktop() + "Report.odt"), "document");
    EXPECT_TRUE(fs::is_symlink(lock) || Exists(lock));
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{"zz-marker.txt"});

    fs::remove(lock);
    EXPECT_EQ(WaitForEntryNaming(u"report.odt"),
              (Entry{u">> Operation report for 1 files <<", u"File: report.odt moved"}));
    EXPECT_EQ(ReadFileBytes(Target() + "report.odt"), "document");
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"lock"), std::u16string::npos) << U8(line);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Applications, ApplicationLock,
    ::testing::Values(
        LockCase{"libreoffice", ".~lock.Report.odt#", false, LockCase::AfterStart},
        LockCase{"emacs", ".#Report.odt", true, LockCase::AfterStart},
        LockCase{"vim", ".Report.odt.swp", false, LockCase::AfterStart},
        LockCase{"libreoffice_open_before_the_start", ".~lock.Report.odt#", false,
                 LockCase::BeforeStart},
        LockCase{"emacs_open_before_the_start", ".#Report.odt", true, LockCase::BeforeStart},
        LockCase{"vim_open_while_paused", ".Report.odt.swp", false, LockCase::WhilePaused}),
    [](const auto& info) { return std::string(info.param.Title); });

// How the applications that users save with write a file onto the Desktop, step by
// step as they do it, with what must then be in the target and what stays.
struct SaveCase {
    const char* Title;
    // Saves into the Desktop folder (with a "/" at the end); returns the finished file's
    // contents. Pass() lets more than the settle period go by: it returns once a file
    // made then has settled and moved.
    std::function<std::string(const std::string& desktop, const std::function<void()>& pass)> Steps;
    std::vector<std::string> Target;   // names in the target afterwards
    std::vector<std::string> Desktop;  // names left on the Desktop
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.Title;
}

class ApplicationSave : public EngineTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ApplicationSave, OnlyTheFinishedFileMovesAndOnlyOnce) {
    // Every step of a save follows the last within milliseconds; a second of quiet is
    // far past that, so the test does not depend on the machine's speed.
    settleTimes_ = {1000, 5000};
    WriteFileBytes(Desktop() + "kept.txt", "kept before the start");
    StartEngine();
    int passes = 0;
    const auto pass = [&] {
        const std::string name = "zz-pass-" + std::to_string(passes++) + ".txt";
        WriteFileBytes(Desktop() + name, "p");
        ASSERT_TRUE(WaitUntil([&] { return Exists(Target() + name); }));
    };
    const std::string contents = GetParam().Steps(Desktop(), pass);
    if (!GetParam().Target.empty()) {
        ASSERT_TRUE(WaitUntil([&] { return Exists(Target() + GetParam().Target.front()); }));
    }
    Settle();
    // Anything else would have come with or before the marker, which came last.
    std::vector<std::string> target = FolderNames(Target());
    std::erase_if(target, [](const std::string& name) { return name.starts_with("zz-"); });
    EXPECT_EQ(target, GetParam().Target);
    if (!GetParam().Target.empty()) {
        EXPECT_EQ(ReadFileBytes(Target() + GetParam().Target.front()), contents);
    }
    EXPECT_EQ(FolderNames(Desktop()), GetParam().Desktop);
    // One line for each finished file, and no word about the applications' own files.
    std::size_t lines = 0;
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            if (line.starts_with(u"File: ") && line.find(u"zz-") == std::u16string::npos) {
                ++lines;
                EXPECT_TRUE(line.ends_with(u" moved")) << U8(line);
            }
        }
    }
    EXPECT_EQ(lines, GetParam().Target.size());
}

INSTANTIATE_TEST_SUITE_P(
    Applications, ApplicationSave,
    ::testing::Values(SaveCase{"firefox_placeholder_then_part",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + "paper.pdf", "");
                                   WriteFileBytes(d + "paper.pdf.part", "first half ");
                                   WriteFileBytes(d + "paper.pdf.part", "first half, second half");
                                   fs::rename(d + "paper.pdf.part", d + "paper.pdf");
                                   return "first half, second half";
                               },
                               {"paper.pdf"},
                               {"kept.txt"}},
                      SaveCase{"firefox_download_longer_than_the_settle_period",
                               [](const std::string& d, const auto& pass) {
                                   WriteFileBytes(d + "movie.iso", "");
                                   WriteFileBytes(d + "movie.hamM1wL0.iso.part", "first half");
                                   pass();
                                   WriteFileBytes(d + "movie.hamM1wL0.iso.part",
                                                  "first half, second half");
                                   fs::rename(d + "movie.hamM1wL0.iso.part", d + "movie.iso");
                                   return "first half, second half";
                               },
                               {"movie.iso"},
                               {"kept.txt"}},
                      SaveCase{"download_paused_longer_than_the_settle_period",
                               [](const std::string& d, const auto& pass) {
                                   const int fd = open((d + "dataset.tar").c_str(),
                                                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                                   EXPECT_EQ(write(fd, "first half", 10), 10);
                                   pass();
                                   EXPECT_EQ(write(fd, ", second half", 13), 13);
                                   close(fd);
                                   return "first half, second half";
                               },
                               {"dataset.tar"},
                               {"kept.txt"}},
                      SaveCase{"libreoffice_document_kept_on_the_desktop",
                               [](const std::string& d, const auto& pass) {
                                   WriteFileBytes(d + ".~lock.kept.txt#", "lock");
                                   WriteFileBytes(d + "lu5e6f.tmp", "edited");
                                   fs::rename(d + "lu5e6f.tmp", d + "kept.txt");
                                   pass();
                                   fs::remove(d + ".~lock.kept.txt#");
                                   return "";
                               },
                               {},
                               {"kept.txt"}},
                      SaveCase{"chromium_crdownload",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + "Unconfirmed 81.crdownload", "all of it");
                                   fs::rename(d + "Unconfirmed 81.crdownload", d + "photo.jpg");
                                   return "all of it";
                               },
                               {"photo.jpg"},
                               {"kept.txt"}},
                      SaveCase{"libreoffice_new_document_saved_twice",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + ".~lock.Report.odt#", "lock");
                                   WriteFileBytes(d + "lu1a2b.tmp", "version 1");
                                   fs::rename(d + "lu1a2b.tmp", d + "Report.odt");
                                   WriteFileBytes(d + "lu3c4d.tmp", "version 2");
                                   fs::rename(d + "lu3c4d.tmp", d + "Report.odt");
                                   fs::remove(d + ".~lock.Report.odt#");
                                   return "version 2";
                               },
                               {"report.odt"},
                               {"kept.txt"}},
                      SaveCase{"vim_editing_a_desktop_file",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + ".kept.txt.swp", "swap");
                                   WriteFileBytes(d + "4913", "");
                                   fs::remove(d + "4913");
                                   fs::rename(d + "kept.txt", d + "kept.txt~");
                                   WriteFileBytes(d + "kept.txt", "edited");
                                   fs::remove(d + "kept.txt~");
                                   fs::remove(d + ".kept.txt.swp");
                                   return "";
                               },
                               {},
                               {"kept.txt"}},
                      SaveCase{"imagemagick_created_empty_then_written",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + "shot.png", "");
                                   WriteFileBytes(d + "shot.png", "pixels");
                                   return "pixels";
                               },
                               {"shot.png"},
                               {"kept.txt"}},
                      SaveCase{"wget_longer_than_the_retry",
                               [](const std::string& d, const auto&) {
                                   WriteFileBytes(d + "big.iso", "");
                                   std::string written;
                                   // Pauses shorter than the settle period, for longer than the
                                   // retry.
                                   const auto end = std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(1500);
                                   while (std::chrono::steady_clock::now() < end) {
                                       written += "block ";
                                       WriteFileBytes(d + "big.iso", written);
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   }
                                   return written;
                               },
                               {"big.iso"},
                               {"kept.txt"}}),
    [](const auto& info) { return std::string(info.param.Title); });

// A file still open for writing when it settled is not taken, and not reported; it
// moves as soon as its writer closes it, whatever the wait for a look without news.
TEST_F(EngineTest, AFileInUseMovesWhenItsWriterClosesIt) {
    settleTimes_.Busy = 600000;
    StartEngine();
    const int fd =
        open((Desktop() + "recording.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "take one", 8), 8);
    // Due after the recording: once it moved, the recording was tried and found in use.
    Settle();
    EXPECT_TRUE(Exists(Desktop() + "recording.wav"));
    ASSERT_EQ(write(fd, ", take two", 10), 10);
    close(fd);
    EXPECT_EQ(WaitForEntryNaming(u"recording.wav"),
              (Entry{u">> Operation report for 1 files <<", u"File: recording.wav moved"}));
    EXPECT_EQ(ReadFileBytes(Target() + "recording.wav"), "take one, take two");
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"not moved"), std::u16string::npos) << U8(line);
        }
    }
}

// The queue counts lock files from the news it is given. When the system drops news
// (its queue overflowed), a lock whose arrival was lost must still hold its document:
// the count is made again from the Desktop itself.
TEST(SettleQueueResync, ALockWhoseNewsWasLostStillHoldsItsDocument) {
    TempDir desktop;
    HandedOnNames handed;
    SettleQueue queue({30, 0}, desktop.Path16(), handed.Receiver());
    ASSERT_TRUE(queue.Started());
    auto arrive = [&](const std::u16string& name) {
        WriteFileBytes(desktop.Path() + U8(name), "bytes");
        queue.Take({{name, NameChange::Came}}, {{name, name, false}});
    };

    WriteFileBytes(desktop.Path() + ".~lock.Report.odt#", "lock");  // its news lost
    queue.Resync();
    arrive(u"Report.odt");
    // Due after the document: once it is handed on, the document was decided.
    arrive(u"later.txt");
    ASSERT_TRUE(handed.WaitFor(u"later.txt"));
    EXPECT_EQ(handed.Names(), std::vector<std::u16string>{u"later.txt"});

    fs::remove(desktop.Path() + ".~lock.Report.odt#");
    queue.Take({{u".~lock.Report.odt#", NameChange::Went}}, {});
    EXPECT_TRUE(handed.WaitFor(u"Report.odt"));
}

}  // namespace
}  // namespace skivora::test
