#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "EngineFixture.h"
#include "engine/SettleQueue.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;  // name, contents

// Two names trade their items in one step, as `mv --exchange` does.
void Exchange(const std::string& folder, const std::string& a, const std::string& b) {
    ASSERT_EQ(
        renameat2(AT_FDCWD, (folder + a).c_str(), AT_FDCWD, (folder + b).c_str(), RENAME_EXCHANGE),
        0)
        << "exchange of " << a << " and " << b << ": errno " << errno;
}

void SwapThroughHiddenName(const std::string& d, const std::string& a, const std::string& b) {
    fs::rename(d + a, d + ".swap-" + a);
    fs::rename(d + b, d + a);
    fs::rename(d + ".swap-" + a, d + b);
}

// Each way a name comes onto the Desktop again, as the editors and users that do it
// leave it, with what then lies in the target and what stays.
struct ArrivalCase {
    const char* Title;
    Files Before;  // on the Desktop at the start: not new
    bool MoveRenamed;
    // Works in the Desktop folder (with a "/" at the end). Pass() lets more than the
    // settle period go by: it returns once a file made then has settled and moved.
    std::function<void(const std::string& desktop, const std::function<void()>& pass)> Steps;
    Files Target;                      // in the target afterwards
    std::vector<std::string> Desktop;  // names left on the Desktop
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.Title;
}

class Arrival : public EngineTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrival, ANewItemMovesOnceAndAKeptOneStays) {
    // Every step follows the last within milliseconds, far inside the period and the
    // memory of names that went; pass() is what reaches past the period.
    settleTimes_ = {600, 5000};
    for (const auto& [name, contents] : GetParam().Before) {
        WriteFileBytes(Desktop() + name, contents);
    }
    const bool moveRenamed = GetParam().MoveRenamed;
    StartEngine([&](TOptions& o) { o.MoveRenamed = moveRenamed; });
    int passes = 0;
    const auto pass = [&] {
        const std::string name = "zz-pass-" + std::to_string(passes++) + ".txt";
        WriteFileBytes(Desktop() + name, "p");
        ASSERT_TRUE(WaitUntil([&] { return Exists(Target() + name); }));
    };
    GetParam().Steps(Desktop(), pass);
    if (HasFatalFailure()) {
        return;
    }
    for (const auto& [name, contents] : GetParam().Target) {
        EXPECT_TRUE(WaitUntil([&] { return Exists(Target() + name); })) << name << " never moved";
    }
    Settle();
    Files target;
    for (const std::string& name : FolderNames(Target())) {
        if (!name.starts_with("zz-")) {
            target.emplace_back(name, ReadFileBytes(Target() + name));
        }
    }
    EXPECT_EQ(target, GetParam().Target);
    EXPECT_EQ(FolderNames(Desktop()), GetParam().Desktop);
    // One line for each item that moved, and no word about the rest.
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

const Files Kept{{"kept.txt", "kept before the start"}};

// A name that was still waiting when it went is new when it comes again, however it
// comes; a document that was there before is saved again, and stays.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Arrival,
    ::testing::Values(
        ArrivalCase{"vim_new_document_with_backup",
                    Kept,
                    false,
                    [](const std::string& d, const auto& pass) {
                        WriteFileBytes(d + ".draft.txt.swp", "swap");
                        WriteFileBytes(d + "draft.txt", "first save");
                        // Long past the period: it waits for its lock alone.
                        pass();
                        WriteFileBytes(d + "4913", "");
                        fs::remove(d + "4913");
                        fs::rename(d + "draft.txt", d + "draft.txt~");
                        WriteFileBytes(d + "draft.txt", "second save");
                        fs::remove(d + "draft.txt~");
                        pass();
                        fs::remove(d + ".draft.txt.swp");
                    },
                    {{"draft.txt", "second save"}},
                    {"kept.txt"}},
        ArrivalCase{"vim_kept_document_with_backup",
                    Kept,
                    false,
                    [](const std::string& d, const auto& pass) {
                        WriteFileBytes(d + ".kept.txt.swp", "swap");
                        WriteFileBytes(d + "4913", "");
                        fs::remove(d + "4913");
                        fs::rename(d + "kept.txt", d + "kept.txt~");
                        WriteFileBytes(d + "kept.txt", "edited");
                        fs::remove(d + "kept.txt~");
                        pass();
                        fs::remove(d + ".kept.txt.swp");
                    },
                    {},
                    {"kept.txt"}},
        ArrivalCase{"emacs_new_document_saved_twice",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        fs::create_symlink("user@host.4242:1700000000", d + ".#memo.txt");
                        WriteFileBytes(d + "memo.txt", "first save");
                        fs::rename(d + "memo.txt", d + "memo.txt~");
                        WriteFileBytes(d + "memo.txt", "second save");
                        fs::remove(d + ".#memo.txt");
                    },
                    {{"memo.txt", "second save"}},
                    {"kept.txt", "memo.txt~"}},
        ArrivalCase{"emacs_kept_document_saved",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        fs::create_symlink("user@host.4242:1700000000", d + ".#kept.txt");
                        fs::rename(d + "kept.txt", d + "kept.txt~");
                        WriteFileBytes(d + "kept.txt", "edited");
                        fs::remove(d + ".#kept.txt");
                    },
                    {},
                    {"kept.txt", "kept.txt~"}},
        ArrivalCase{"waiting_file_deleted_and_another_made_under_its_name",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "list.txt", "the first");
                        fs::remove(d + "list.txt");
                        WriteFileBytes(d + "list.txt", "another");
                    },
                    {{"list.txt", "another"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_exchanged",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        Exchange(d, "a.txt", "b.txt");
                    },
                    {{"a.txt", "B"}, {"b.txt", "A"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_exchanged_renamed_items_moved",
                    Kept,
                    true,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        Exchange(d, "a.txt", "b.txt");
                    },
                    {{"a.txt", "B"}, {"b.txt", "A"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_exchanged_21_times",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        for (int i = 0; i < 21; ++i) {
                            Exchange(d, "a.txt", "b.txt");
                        }
                    },
                    {{"a.txt", "B"}, {"b.txt", "A"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_swapped_through_a_hidden_name",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        SwapThroughHiddenName(d, "a.txt", "b.txt");
                    },
                    {{"a.txt", "B"}, {"b.txt", "A"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_swapped_through_a_hidden_name_renamed_items_moved",
                    Kept,
                    true,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        SwapThroughHiddenName(d, "a.txt", "b.txt");
                    },
                    {{"a.txt", "B"}, {"b.txt", "A"}},
                    {"kept.txt"}},
        ArrivalCase{"two_waiting_files_swapped_20_times_through_a_hidden_name",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "a.txt", "A");
                        WriteFileBytes(d + "b.txt", "B");
                        for (int i = 0; i < 20; ++i) {
                            SwapThroughHiddenName(d, "a.txt", "b.txt");
                        }
                    },
                    {{"a.txt", "A"}, {"b.txt", "B"}},
                    {"kept.txt"}},
        ArrivalCase{"two_kept_files_exchanged",
                    {{"a.txt", "A"}, {"b.txt", "B"}},
                    false,
                    [](const std::string& d, const auto&) { Exchange(d, "a.txt", "b.txt"); },
                    {},
                    {"a.txt", "b.txt"}},
        ArrivalCase{
            "two_kept_files_swapped_through_a_hidden_name",
            {{"a.txt", "A"}, {"b.txt", "B"}},
            false,
            [](const std::string& d, const auto&) { SwapThroughHiddenName(d, "a.txt", "b.txt"); },
            {},
            {"a.txt", "b.txt"}},
        ArrivalCase{
            "two_kept_files_swapped_through_a_hidden_name_renamed_items_moved",
            {{"a.txt", "A"}, {"b.txt", "B"}},
            true,
            [](const std::string& d, const auto&) { SwapThroughHiddenName(d, "a.txt", "b.txt"); },
            {},
            {"a.txt", "b.txt"}},
        ArrivalCase{"download_finished_after_the_user_deleted_an_older_file_of_its_name",
                    {{"report.pdf", "last year's"}},
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "report.pdf.crdownload", "this year's");
                        fs::remove(d + "report.pdf");
                        fs::rename(d + "report.pdf.crdownload", d + "report.pdf");
                    },
                    {{"report.pdf", "this year's"}},
                    {}}),
    [](const auto& info) { return std::string(info.param.Title); });

// Which renames are an arrival: one that finishes a download or a save under a hidden
// or partial name always is, unless it replaces a document that is there; one from an
// ordinary name only while renamed items are moved, and never where the name's own
// document went a moment before.
INSTANTIATE_TEST_SUITE_P(
    RenameRules, Arrival,
    ::testing::Values(
        ArrivalCase{"from_a_hidden_name",
                    {},
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + ".goutputstream-7XQ1ZZ", "saved");
                        fs::rename(d + ".goutputstream-7XQ1ZZ", d + "notes.txt");
                    },
                    {{"notes.txt", "saved"}},
                    {}},
        ArrivalCase{"from_a_partial_name",
                    {},
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + "clip.mp4.part", "frames");
                        fs::rename(d + "clip.mp4.part", d + "clip.mp4");
                    },
                    {{"clip.mp4", "frames"}},
                    {}},
        ArrivalCase{
            "from_an_ordinary_name",
            {{"draft.txt", "text"}},
            false,
            [](const std::string& d, const auto&) { fs::rename(d + "draft.txt", d + "final.txt"); },
            {},
            {"final.txt"}},
        ArrivalCase{
            "from_an_ordinary_name_renamed_items_moved",
            {{"draft.txt", "text"}},
            true,
            [](const std::string& d, const auto&) { fs::rename(d + "draft.txt", d + "final.txt"); },
            {{"final.txt", "text"}},
            {}},
        ArrivalCase{"from_a_hidden_name_onto_a_kept_document",
                    Kept,
                    true,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + ".goutputstream-7XQ1ZZ", "edited");
                        fs::rename(d + ".goutputstream-7XQ1ZZ", d + "kept.txt");
                    },
                    {},
                    {"kept.txt"}},
        ArrivalCase{"from_a_hidden_name_where_a_kept_document_just_went",
                    Kept,
                    false,
                    [](const std::string& d, const auto&) {
                        WriteFileBytes(d + ".goutputstream-7XQ1ZZ", "new");
                        fs::remove(d + "kept.txt");
                        fs::rename(d + ".goutputstream-7XQ1ZZ", d + "kept.txt");
                    },
                    {{"kept.txt", "new"}},
                    {}},
        ArrivalCase{"from_an_ordinary_name_where_a_kept_document_just_went_renamed_items_moved",
                    {{"kept.txt", "kept"}, {"other.txt", "other"}},
                    true,
                    [](const std::string& d, const auto&) {
                        fs::remove(d + "kept.txt");
                        fs::rename(d + "other.txt", d + "kept.txt");
                    },
                    {},
                    {"kept.txt"}}),
    [](const auto& info) { return std::string(info.param.Title); });

// How long a name that went is remembered: a kept document made again inside the
// memory is saved again and stays; after it, it is a new file.
struct MemoryCase {
    const char* Title;
    double Gap;  // in memories, from the news of its going to its making again
    bool Moves;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.Title;
}

class NameMemory : public EngineTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(NameMemory, AKeptDocumentMadeAgainStaysOnlyWithinTheMemory) {
    constexpr std::int32_t memory = 1500;
    settleTimes_ = {30, memory};
    WriteFileBytes(Desktop() + "kept.txt", "kept before the start");
    StartEngine();
    const auto before = monitor_->BatchCount();
    fs::remove(Desktop() + "kept.txt");
    ASSERT_TRUE(WaitUntil([&] { return monitor_->BatchCount() > before; }));
    // The gap is the case itself.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<std::int64_t>(GetParam().Gap * memory)));
    WriteFileBytes(Desktop() + "kept.txt", "made again");
    Settle();
    EXPECT_EQ(Exists(Target() + "kept.txt"), GetParam().Moves);
    EXPECT_EQ(Exists(Desktop() + "kept.txt"), !GetParam().Moves);
}

INSTANTIATE_TEST_SUITE_P(Gaps, NameMemory,
                         ::testing::Values(MemoryCase{"inside_the_memory", 0.3, false},
                                           MemoryCase{"after_the_memory", 1.3, true}),
                         [](const auto& info) { return std::string(info.param.Title); });

// An item that changes while it waits, with no news of it (a writer that keeps its
// file open, a change of times or mode, a replacement whose news was lost), is not
// settled: the whole state counts, not the size alone.
struct ChangeCase {
    const char* Title;
    // Changes the file at path; called again and again, each time with the next turn.
    std::function<void(const std::string& path, int turn)> Change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.Title;
}

class UnchangedInFull : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(UnchangedInFull, AnItemChangedWithinThePeriodIsNotSettled) {
    TempDir desktop;
    const std::string path = desktop.Path() + "draft.bin";
    WriteFileBytes(path, "AAAA");
    std::mutex lock;
    std::condition_variable handed;
    std::optional<std::chrono::steady_clock::time_point> handedAt;
    // Made after the file: the file is not new to it, so it takes it only as news.
    constexpr std::int32_t period = 1000;
    SettleQueue queue({period, 0}, desktop.Path16(), [&](std::vector<Candidate>) {
        std::lock_guard guard(lock);
        handedAt = std::chrono::steady_clock::now();
        handed.notify_all();
    });
    ASSERT_TRUE(queue.Started());
    queue.Take({{u"draft.bin", NameChange::Came}}, {{u"draft.bin", u"draft.bin", false}});
    // Changed every twentieth of the period, for more than two periods.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(period * 5 / 2);
    for (int turn = 0; std::chrono::steady_clock::now() < end; ++turn) {
        GetParam().Change(path, turn);
        std::this_thread::sleep_for(std::chrono::milliseconds(period / 20));
    }
    const auto changedLast = std::chrono::steady_clock::now();
    std::unique_lock guard(lock);
    ASSERT_TRUE(handed.wait_for(guard, std::chrono::seconds(20), [&] {
        return handedAt.has_value();
    })) << "never settled once left alone";
    EXPECT_GE(*handedAt, changedLast)
        << "taken "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*handedAt - start).count()
        << " ms after it came, while it still changed";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnchangedInFull,
    ::testing::Values(ChangeCase{"rewritten_in_place_at_the_same_size",
                                 [](const std::string& path, int turn) {
                                     const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                                     ASSERT_GE(fd, 0);
                                     ASSERT_EQ(pwrite(fd, turn % 2 ? "AAAA" : "BBBB", 4, 0), 4);
                                     close(fd);
                                 }},
                      ChangeCase{"mode_changed",
                                 [](const std::string& path, int turn) {
                                     ASSERT_EQ(chmod(path.c_str(), turn % 2 ? 0644 : 0600), 0);
                                 }},
                      ChangeCase{"replaced_by_a_file_of_the_same_size",
                                 [](const std::string& path, int turn) {
                                     const std::string other = path + ".next";
                                     WriteFileBytes(other, turn % 2 ? "AAAA" : "BBBB");
                                     fs::rename(other, path);
                                 }}),
    [](const auto& info) { return std::string(info.param.Title); });

// The queue looks at what came only once it has the news, and by then a program may
// have renamed it away again: a new file renamed away before its first look, and then
// back by a rename that is not taken (renamed items stay), is still new and moves.
TEST(NewsLookedAtLate, ANewFileGoneAtItsFirstLookIsStillNewWhenItComesBack) {
    TempDir desktop;
    HandedOnNames handed;
    SettleQueue queue({30, 5000}, desktop.Path16(), handed.Receiver());
    ASSERT_TRUE(queue.Started());
    // a.txt was made, and renamed to a hidden name before the queue had the news.
    WriteFileBytes(desktop.Path() + ".swap-a.txt", "A");
    queue.Take({{u"a.txt", NameChange::Came}}, {{u"a.txt", u"a.txt", false}});
    queue.Take({{u"a.txt", NameChange::Went}, {u".swap-a.txt", NameChange::Came}}, {});
    // b.txt, waiting, renamed onto its name.
    WriteFileBytes(desktop.Path() + "b.txt", "B");
    queue.Take({{u"b.txt", NameChange::Came}}, {{u"b.txt", u"b.txt", false}});
    fs::rename(desktop.Path() + "b.txt", desktop.Path() + "a.txt");
    queue.Take({{u"b.txt", NameChange::Went}, {u"a.txt", NameChange::Came}}, {});
    EXPECT_TRUE(handed.WaitFor(u"a.txt")) << "a.txt was taken for a kept item";
}

}  // namespace
}  // namespace skivora::test
