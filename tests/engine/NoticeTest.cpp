#include <mutex>
#include <utility>
#include <vector>

#include "EngineFixture.h"
#include "engine/MoveNotice.h"

namespace skivora::test {
namespace {

class RecordedNotices : public MoveNotice {
public:
    void Moved(std::int32_t count, const std::u16string& targetFolder) override {
        std::lock_guard guard(lock_);
        notices_.emplace_back(count, targetFolder);
    }
    std::vector<std::pair<std::int32_t, std::u16string>> Notices() {
        std::lock_guard guard(lock_);
        return notices_;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::int32_t, std::u16string>> notices_;
};

class Notice : public EngineTest, public ::testing::WithParamInterface<bool> {};

// Each batch that moved anything is told once, with its count and the target, when
// the user asked for it; a batch that moved nothing is never told.
TEST_P(Notice, OneForEachBatchThatMovedAnythingWhenAskedFor) {
    RecordedNotices notices;
    options_ = std::make_unique<TOptions>();
    options_->NotifyAfterMove = GetParam();
    options_->Publish();
    monitor_ = std::make_unique<TFileMonitor>(*options_, nullptr, settleTimes_);
    monitor_->SetMoveNotice(&notices);
    monitor_->Start();
    ASSERT_TRUE(monitor_->WaitWatching(std::chrono::seconds(20)));

    // Kept by the first-run patterns: its batch moves nothing.
    WriteFileBytes(Desktop() + "shortcut.lnk", "kept");
    Settle("first.txt");
    Settle("second.txt");
    const std::vector<std::pair<std::int32_t, std::u16string>> expected{{1, Target16()},
                                                                        {1, Target16()}};
    EXPECT_EQ(notices.Notices(), GetParam() ? expected : decltype(expected){});
}

INSTANTIATE_TEST_SUITE_P(Settings, Notice, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

}  // namespace
}  // namespace skivora::test
