#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

class PauseWhileWaiting;

// An item that is waiting when the pause begins, and what lets it go during the pause.
struct WaitingCase {
    const char* Title;
    // Brings the item to where it waits; runs before the pause.
    std::function<void(PauseWhileWaiting&)> Arrive;
    // Lets it go; runs during the pause (none: it only has to finish its wait).
    std::function<void(PauseWhileWaiting&)> Release;
    const char* Name;  // as it is logged and found in the target
};

void PrintTo(const WaitingCase& c, std::ostream* os) {
    *os << c.Title;
}

class PauseWhileWaiting : public EngineTest, public ::testing::WithParamInterface<WaitingCase> {
public:
    using EngineTest::Desktop;
    using EngineTest::WaitForEntryNaming;

    bool WaitIdle() { return monitor_->WaitIdle(std::chrono::seconds(20)); }
    void Stage(const std::string& name, std::string_view bytes) {
        fs::create_directories(Staging());
        WriteFileBytes(Staging() + name, bytes);
    }
    // Returns once the queue holds the item: a later batch (the close of a file written
    // just before) would let the pause begin before the item's own news was taken.
    void ArriveStaged(const std::string& name) {
        fs::rename(Staging() + name, Desktop() + name);
        ASSERT_TRUE(WaitUntil([&] { return monitor_->WaitingNames().count(U16(name)) != 0; }));
    }
    std::string Staging() const { return home_.Home() + "staging/"; }

    std::unique_ptr<HeldFile> writer_;
};

// Users pause so that nothing moves: an item that was waiting when the pause began
// reaches the point where it would move and is held there; once the pause ends it
// moves, by the same rules. An item that came during the pause stays for good.
TEST_P(PauseWhileWaiting, NothingStartsToMoveUntilThePauseEnds) {
    // Long enough that the pause begins while the item still waits.
    settleTimes_ = {1500, 0, 600000};
    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 1500;
    });
    GetParam().Arrive(*this);
    if (HasFatalFailure()) {
        return;
    }
    options_->Paused = true;
    const auto before = monitor_->BatchCount();
    Drop("arrived.txt", "during the pause");
    ASSERT_TRUE(WaitUntil([&] { return monitor_->BatchCount() > before; }));
    if (GetParam().Release) {
        GetParam().Release(*this);
    }
    // It got as far as it would have moved.
    EXPECT_TRUE(WaitUntil([&] { return options_->Paused.HeldCount() > 0; }));
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{});
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u" moved"), std::u16string::npos) << U8(line);
        }
    }

    options_->Paused = false;
    const std::u16string name = U16(GetParam().Name);
    EXPECT_FALSE(WaitForEntry([&](const Entry& entry) {
                     for (const auto& line : entry) {
                         if (line == u"File: " + name + u" moved" ||
                             line == u"Folder: " + name + u" moved") {
                             return true;
                         }
                     }
                     return false;
                 }).empty());
    EXPECT_TRUE(Exists(Target() + GetParam().Name));
    EXPECT_FALSE(Exists(Desktop() + GetParam().Name));
    Settle();
    EXPECT_EQ(ReadFileBytes(Desktop() + "arrived.txt"), "during the pause");
    EXPECT_FALSE(Exists(Target() + "arrived.txt"));
}

std::vector<WaitingCase> WaitingCases() {
    std::vector<WaitingCase> cases{
        WaitingCase{"file_settling",
                    [](PauseWhileWaiting& t) {
                        t.Stage("settling.txt", "s");
                        t.ArriveStaged("settling.txt");
                    },
                    {},
                    "settling.txt"},
        WaitingCase{"folder_in_its_quiet_wait",
                    [](PauseWhileWaiting& t) {
                        fs::create_directories(t.Staging() + "photos/sub");
                        WriteFileBytes(t.Staging() + "photos/sub/f0", "data");
                        t.ArriveStaged("photos");
                        // Taken, and now in its quiet wait.
                        ASSERT_FALSE(t.WaitForEntryNaming(u"photos movement initialized").empty());
                    },
                    {},
                    "photos"},
#ifndef _WIN32
        WaitingCase{"busy_file_released",
                    [](PauseWhileWaiting& t) {
                        t.Stage("busy.txt", "b");
                        t.writer_ = std::make_unique<HeldFile>(t.Staging() + "busy.txt");
                        OpenWatch attempts(t.Staging() + "busy.txt");
                        t.ArriveStaged("busy.txt");
                        // Tried and found in use: it waits for its writer.
                        ASSERT_TRUE(attempts.Next()) << "the move was never tried";
                        ASSERT_TRUE(t.WaitIdle());
                    },
                    [](PauseWhileWaiting& t) { t.writer_.reset(); }, "busy.txt"},
#endif
        WaitingCase{"document_lock_released",
                    [](PauseWhileWaiting& t) {
                        WriteFileBytes(t.Desktop() + ".~lock.report.odt#", "lock");
                        t.Stage("report.odt", "document");
                        t.ArriveStaged("report.odt");
                    },
                    [](PauseWhileWaiting& t) { fs::remove(t.Desktop() + ".~lock.report.odt#"); },
                    "report.odt"}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Items, PauseWhileWaiting, ::testing::ValuesIn(WaitingCases()),
                         [](const auto& info) { return std::string(info.param.Title); });

}  // namespace
}  // namespace skivora::test
