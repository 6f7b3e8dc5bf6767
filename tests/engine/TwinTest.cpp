#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "EngineFixture.h"
#include "engine/LastBatch.h"
#include "engine/MoveFileThread.h"
#include "engine/ReportText.h"
#include "engine/TargetGuard.h"
#include "platform/System.h"
#include "platform/Transfer.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

// A name is taken as a clashing item's aside name; the next tick's name is tried, so
// that items set aside within one millisecond each keep their own.
struct AsideCase {
    const char* Title;
    std::int32_t Ticks;
    std::vector<std::int32_t> Taken;  // aside names that exist beforehand, by their ticks
    std::int32_t Expected;            // the ticks of the name the item gets
};

void PrintTo(const AsideCase& c, std::ostream* os) {
    *os << c.Title;
}

class AsideName : public ::testing::TestWithParam<AsideCase> {};

TEST_P(AsideName, TakenNamesArePassedOverAndNothingIsReplaced) {
    const AsideCase& c = GetParam();
    TempDir folder;
    const std::u16string dir = folder.Path16();
    for (const std::int32_t ticks : c.Taken) {
        WriteFileBytes(U8(AsidePath(dir, u"a.txt", ticks)), "taken");
    }
    WriteFileBytes(folder.Path() + "a.txt", "clash");
    const SetAsideResult result = SetAside(dir + u"a.txt", dir, u"a.txt", c.Ticks);
    EXPECT_EQ(result.Error, 0);
    EXPECT_EQ(result.AsidePath, AsidePath(dir, u"a.txt", c.Expected));
    EXPECT_EQ(ReadFileBytes(U8(result.AsidePath)), "clash");
    EXPECT_FALSE(Exists(folder.Path() + "a.txt"));
    for (const std::int32_t ticks : c.Taken) {
        EXPECT_EQ(ReadFileBytes(U8(AsidePath(dir, u"a.txt", ticks))), "taken");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, AsideName,
    ::testing::Values(AsideCase{"free", 1000, {}, 1000},
                      AsideCase{"taken_once", 1000, {1000}, 1001},
                      AsideCase{"taken_twice", 1000, {1000, 1001}, 1002},
                      AsideCase{"gap", 1000, {1000, 1002}, 1001},
                      AsideCase{"wraps_to_negative", INT32_MAX, {INT32_MAX}, INT32_MIN}),
    [](const auto& info) { return std::string(info.param.Title); });

TEST(AsideNameLimit, EveryNameTakenLeavesTheItemWhereItIs) {
    TempDir folder;
    const std::u16string dir = folder.Path16();
    for (std::int32_t k = 0; k < AsideAttempts; ++k) {
        WriteFileBytes(U8(AsidePath(dir, u"a.txt", 5000 + k)), "taken");
    }
    WriteFileBytes(folder.Path() + "a.txt", "clash");
    const SetAsideResult result = SetAside(dir + u"a.txt", dir, u"a.txt", 5000);
    EXPECT_EQ(result.Error, platform::ExistsError);
    EXPECT_EQ(ReadFileBytes(folder.Path() + "a.txt"), "clash");
    EXPECT_EQ(FolderNames(folder.Path()).size(), static_cast<std::size_t>(AsideAttempts) + 1);
}

// The delete mode's look at what is in the way: it removes what was in the target
// before, and a newer version of an item that the program moved, but never a twin that
// the program moved there from the Desktop under another name, nor an item that is
// arriving, nor anything when the Desktop item that would take its place is gone.
enum class InTheWay {
    Foreign,            // a file the program did not put there
    FromTwin,           // moved there from the Desktop name "Twin.txt"
    FromSameName,       // moved there from the Desktop name "twin.txt"
    ReplacedSince,      // moved there from "Twin.txt", then replaced by another file
    Arriving,           // moved there from "Twin.txt"; the delete comes during the move
    DesktopItemIsGone,  // a file the program did not put there; the Desktop item went
};

struct LedgerCase {
    const char* Title;
    InTheWay What;
    bool Deleted;
};

void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.Title;
}

class Ledger : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(Ledger, DeletesOnlyWhatWasNotMovedThereFromATwin) {
    const LedgerCase& c = GetParam();
    TempDir desktop, target;
    TargetLedger ledger;
    const std::u16string path = target.Path16() + u"twin.txt";
    const std::u16string desktopPath = desktop.Path16() + u"twin.txt";
    WriteFileBytes(U8(desktopPath), "new");
    const auto moveIn = [&](
                            const std::u16string& from,
                            const std::function<void()>& during = [] {}) {
        WriteFileBytes(desktop.Path() + "staged", "placed");
        return ledger.MoveIn(path, from, [&] {
            const platform::ErrorCode error =
                platform::MoveItem(desktop.Path16() + u"staged", path);
            during();
            return error;
        });
    };
    std::optional<platform::ErrorCode> result;
    switch (c.What) {
        case InTheWay::Foreign:
            WriteFileBytes(U8(path), "placed");
            break;
        case InTheWay::FromTwin:
            ASSERT_EQ(moveIn(u"Twin.txt"), 0);
            break;
        case InTheWay::FromSameName:
            ASSERT_EQ(moveIn(u"twin.txt"), 0);
            break;
        case InTheWay::ReplacedSince:
            ASSERT_EQ(moveIn(u"Twin.txt"), 0);
            // Made while the first still stands, so that it cannot reuse its identity.
            WriteFileBytes(target.Path() + "other", "placed");
            fs::remove(U8(path));
            fs::rename(target.Path() + "other", U8(path));
            break;
        case InTheWay::Arriving:
            ASSERT_EQ(moveIn(u"Twin.txt",
                             [&] { result = ledger.DeleteClash(path, desktopPath, u"twin.txt"); }),
                      0);
            break;
        case InTheWay::DesktopItemIsGone:
            WriteFileBytes(U8(path), "placed");
            fs::remove(U8(desktopPath));
            break;
    }
    if (c.What != InTheWay::Arriving) {
        result = ledger.DeleteClash(path, desktopPath, u"twin.txt");
    }
    if (c.Deleted) {
        EXPECT_EQ(result, std::optional<platform::ErrorCode>(0));
        EXPECT_FALSE(Exists(U8(path)));
    } else {
        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(ReadFileBytes(U8(path)), "placed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, Ledger,
    ::testing::Values(LedgerCase{"foreign", InTheWay::Foreign, true},
                      LedgerCase{"from_twin", InTheWay::FromTwin, false},
                      LedgerCase{"from_same_name", InTheWay::FromSameName, true},
                      LedgerCase{"replaced_since", InTheWay::ReplacedSince, true},
                      LedgerCase{"arriving", InTheWay::Arriving, false},
                      LedgerCase{"desktop_item_is_gone", InTheWay::DesktopItemIsGone, false}),
    [](const auto& info) { return std::string(info.param.Title); });

#ifndef _WIN32
// Names that only a file system that tells case apart holds side by side: they all
// arrive under one lower-cased name in the target. Whatever the order and however they
// are split into batches, no item is lost: with RenameFile on each ends in the target,
// under the name or aside; with it off the first takes the name and the others stay on
// the Desktop, since the delete makes room only by removing what was in the target
// before and never what the program put there from a twin.
enum class Arrival {
    Together,
    // The last one is held open by a program, so it settles again and moves in a
    // later batch, after the others.
    LastHeld,
    // Each arrives once the one before it has been reported.
    OneAfterAnother,
};

struct TwinCase {
    const char* Title;
    bool RenameFile;
    std::vector<std::string> Names;  // on the Desktop; the content of the i-th is "twin<i>"
    std::string TargetName;
    std::string Existing;  // the content of a file of the target name beforehand
    Arrival How;
    std::size_t StayOnDesktop;
    std::vector<std::string> Deleted;  // contents the delete mode removes
};

void PrintTo(const TwinCase& c, std::ostream* os) {
    *os << c.Title;
}

class Twins : public EngineTest, public ::testing::WithParamInterface<TwinCase> {
protected:
    // As the program does before its threads start: twins moved by workers side by
    // side meet each other's leases.
    void SetUp() override { platform::PrepareProcess(); }

    // The lines that report an outcome of a twin's move.
    std::size_t Outcomes() const {
        const std::u16string name = U16(GetParam().TargetName);
        std::size_t count = 0;
        for (const Entry& entry : Entries()) {
            for (const std::u16string& line : entry) {
                count += line == u"File: " + name + u" moved" ||
                         line.starts_with(u"File: " + name + u" not moved.");
            }
        }
        return count;
    }
};

const std::string KelvinSign = "\xE2\x84\xAA";

TEST_P(Twins, EveryItemEndsInExactlyOnePlaceAndTheLogSaysWhere) {
    const TwinCase& c = GetParam();
    StartEngine([&](TOptions& o) { o.RenameFile = c.RenameFile; });
    if (!c.Existing.empty()) {
        WriteFileBytes(Target() + c.TargetName, c.Existing);
    }
    const std::string staging = home_.Home() + "staging/";
    fs::create_directories(staging);
    std::vector<std::string> contents;
    // The content each Desktop name was given last.
    std::map<std::string, std::string> desktop;
    std::unique_ptr<HeldFile> held;
    for (std::size_t i = 0; i < c.Names.size(); ++i) {
        const std::string& name = c.Names[i];
        contents.push_back("twin" + std::to_string(i));
        desktop[name] = contents.back();
        WriteFileBytes(staging + name, contents.back());
        if (c.How == Arrival::LastHeld && i + 1 == c.Names.size()) {
            held = std::make_unique<HeldFile>(staging + name);
        }
        fs::rename(staging + name, Desktop() + name);
        if (c.How == Arrival::OneAfterAnother) {
            ASSERT_TRUE(WaitUntil([&] { return Outcomes() == i + 1; }));
        }
    }
    if (held) {
        // The others are done before the held one is let go.
        ASSERT_TRUE(WaitUntil([&] { return Outcomes() == c.Names.size() - 1; }));
        ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
        ASSERT_TRUE(Exists(Desktop() + c.Names.back()));
        held.reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return Outcomes() == c.Names.size(); }));
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));

    // Where each content is now.
    std::map<std::string, std::vector<std::string>> places;
    for (const std::string& name : FolderNames(Desktop())) {
        EXPECT_EQ(ReadFileBytes(Desktop() + name), desktop[name]) << name << " is not as it was";
        places[desktop[name]].push_back(Desktop() + name);
    }
    for (const std::string& name : FolderNames(Target())) {
        places[ReadFileBytes(Target() + name)].push_back(Target() + name);
    }
    if (!c.Existing.empty()) {
        contents.push_back(c.Existing);
    }
    for (const std::string& content : contents) {
        const bool deleted =
            std::find(c.Deleted.begin(), c.Deleted.end(), content) != c.Deleted.end();
        EXPECT_EQ(places[content].size(), deleted ? 0u : 1u)
            << content << " is in the wrong places";
    }
    EXPECT_EQ(FolderNames(Desktop()).size(), c.StayOnDesktop);
    ASSERT_TRUE(Exists(Target() + c.TargetName));

    // The log: one outcome per twin, one line per item deleted or set aside, and each
    // aside named as the program names it and holding what it should.
    const std::u16string target = Target16() + U16(c.TargetName);
    const std::u16string name = U16(c.TargetName);
    std::size_t moved = 0, notMoved = 0, deleted = 0;
    std::vector<std::u16string> asides;
    for (const Entry& entry : Entries()) {
        for (const std::u16string& line : entry) {
            if (line == u"File: " + name + u" moved") {
                ++moved;
            } else if (line == u"File: " + name + u" not moved. Error code: " +
                                   Code(platform::ExistsError)) {
                ++notMoved;
            } else if (line == u"File: " + target + u" deleted.") {
                ++deleted;
            } else if (line.starts_with(u"File: " + target + u" renamed to: ")) {
                asides.push_back(line.substr(line.rfind(u' ') + 1));
            } else {
                EXPECT_TRUE(line.starts_with(u">> Operation report for ") ||
                            line == u"File: zz-marker.txt moved")
                    << U8(line);
            }
        }
    }
    EXPECT_EQ(moved, c.Names.size() - c.StayOnDesktop);
    EXPECT_EQ(notMoved, c.StayOnDesktop);
    EXPECT_EQ(deleted, c.Deleted.size());
    EXPECT_EQ(FolderNames(Target()).size(), 1 + asides.size());
    for (const std::u16string& aside : asides) {
        EXPECT_TRUE(IsAsideName(aside, Target16() + u"Rename", name, INT32_MIN, INT32_MAX));
        EXPECT_TRUE(Exists(U8(aside))) << U8(aside) << " is not there";
    }
    if (!c.RenameFile) {
        EXPECT_TRUE(asides.empty());
    }
}

// Undo puts every twin of a batch back on the Desktop under its own name, and the
// target as it was, though each but the first set the one before it aside.
TEST_F(EngineTest, UndoOfTwinsSetAsideInOneBatchPutsEachBack) {
    // No engine watches: one batch with the three, as the watch may hand them over.
    options_ = std::make_unique<TOptions>();
    options_->Publish();
    const std::vector<std::string> names{"Report.txt", "report.txt", "REPORT.TXT"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteFileBytes(Desktop() + names[i], "twin" + std::to_string(i));
    }
    WriteFileBytes(Target() + "report.txt", "old");
    platform::StopSignal stop;
    ThreadSet threads;
    LastBatch last;
    EngineContext context{*options_, threads, stop, nullptr};
    context.LastMoves = &last;
    platform::ChangeBatch batch;
    for (const std::string& name : names) {
        platform::AppendChangeRecord(batch, platform::ActionAdded, U16(name));
    }
    TFileMove(context, std::move(batch)).Execute();
    threads.JoinAll();
    ASSERT_EQ(FolderNames(Target()).size(), 4u);

    const WideStringList report = UndoBatch(last.Take(), U16(Desktop()), nullptr);
    for (const std::u16string& line : report) {
        EXPECT_EQ(line.find(u"not "), std::u16string::npos) << U8(line);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadFileBytes(Desktop() + names[i]), "twin" + std::to_string(i));
    }
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(ReadFileBytes(Target() + "report.txt"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Twins,
    ::testing::Values(TwinCase{"rename_three_case_twins",
                               true,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "",
                               Arrival::Together,
                               0,
                               {}},
                      TwinCase{"delete_three_case_twins",
                               false,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "",
                               Arrival::Together,
                               2,
                               {}},
                      TwinCase{"rename_kelvin_sign_twin",
                               true,
                               {KelvinSign + "elvin.doc", "kelvin.doc"},
                               "kelvin.doc",
                               "",
                               Arrival::Together,
                               0,
                               {}},
                      TwinCase{"delete_kelvin_sign_twin",
                               false,
                               {KelvinSign + "elvin.doc", "kelvin.doc"},
                               "kelvin.doc",
                               "",
                               Arrival::Together,
                               1,
                               {}},
                      TwinCase{"rename_twins_over_an_existing_file",
                               true,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "old",
                               Arrival::Together,
                               0,
                               {}},
                      TwinCase{"delete_twins_over_an_existing_file",
                               false,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "old",
                               Arrival::Together,
                               2,
                               {"old"}},
                      TwinCase{"rename_twin_held_into_a_later_batch",
                               true,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "",
                               Arrival::LastHeld,
                               0,
                               {}},
                      TwinCase{"delete_twin_held_into_a_later_batch",
                               false,
                               {"Report.txt", "report.txt", "REPORT.TXT"},
                               "report.txt",
                               "old",
                               Arrival::LastHeld,
                               2,
                               {"old"}},
                      TwinCase{"delete_twin_one_after_another",
                               false,
                               {"Report.txt", "report.txt"},
                               "report.txt",
                               "",
                               Arrival::OneAfterAnother,
                               1,
                               {}},
                      // A name saved again after its first item moved is a newer version of it: the
                      // delete mode replaces what the program itself moved there before.
                      TwinCase{"delete_same_name_saved_again",
                               false,
                               {"report.txt", "report.txt"},
                               "report.txt",
                               "",
                               Arrival::OneAfterAnother,
                               0,
                               {"twin0"}}),
    [](const auto& info) { return std::string(info.param.Title); });
#endif

}  // namespace
}  // namespace skivora::test
