#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

struct TargetCase {
    const char* Title;
    // The target as the settings hold it, given the Desktop's and the home's paths.
    std::function<std::u16string(const std::string& desktop, const std::string& home)> Target;
    const char16_t* Line;  // with {target} for the target folder
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.Title;
}

class RefusedTarget : public EngineTest, public ::testing::WithParamInterface<TargetCase> {};

// With "Rename files" off a clash deletes the target's file, so a target that is the
// Desktop itself would delete every new file; an unset target would send it to "/".
TEST_P(RefusedTarget, NothingIsMovedOrDeletedAndTheLogSaysWhy) {
    const std::u16string target = GetParam().Target(Desktop(), home_.Home());
    StartEngine([&](TOptions& o) {
        o.DestinationFolder = target;
        o.RenameFile = false;
    });
    Drop("a.txt", "mine");
    const Entry entry = WaitForEntry([](const Entry&) { return true; });
    std::u16string line = GetParam().Line;
    if (const auto at = line.find(u"{target}"); at != std::u16string::npos) {
        line.replace(at, 8, target);
    }
    EXPECT_EQ(entry, Entry{line});
    EXPECT_EQ(ReadFileBytes(Desktop() + "a.txt"), "mine");
}

const TargetCase RefusedTargets[] = {
    {"the_desktop", [](const std::string& desktop, const std::string&) { return U16(desktop); },
     u"Target folder: {target} is the Desktop folder. Nothing moved."},
#ifndef _WIN32
    // Wine makes no links to folders.
    {"the_desktop_through_a_link",
     [](const std::string& desktop, const std::string& home) {
         fs::create_directory_symlink(desktop, home + "desk-link");
         return U16(home + "desk-link/");
     },
     u"Target folder: {target} is the Desktop folder. Nothing moved."},
#endif
    {"unset",
     [](const std::string&, const std::string&) {
         return std::u16string(1, platform::PathDelimiter);
     },
     u"Target folder is not set. Nothing moved."},
};

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTarget, ::testing::ValuesIn(RefusedTargets),
                         [](const auto& info) { return std::string(info.param.Title); });

// xdg-user-dirs names the home folder itself when the user has no Desktop folder.
TEST_F(EngineTest, HomeFolderAsTheDesktopIsNotWatched) {
    // The fake home on Linux; on Windows the profile folder, which stays the prefix's.
    const std::string home = U8(platform::HomePath());
    StartEngine([&](TOptions& o) { o.DesktopFolder = U16(home); });
    EXPECT_EQ(monitor_->ErrorCode(), 2u);
    WriteFileBytes(home + ".profile-new", "dot-file");
    StopEngine();
    EXPECT_EQ(Entries().front(),
              Entry{u"Can not open Desktop Folder for monitoring. Error code: 2"});
    EXPECT_EQ(ReadFileBytes(home + ".profile-new"), "dot-file");
    fs::remove(home + ".profile-new");
}

#ifndef _WIN32
// Wine makes no links to folders.
// Holds the batch's note until the test has done its part, then moves on without one.
class PausingPrompt : public NotePrompt {
public:
    explicit PausingPrompt(std::function<void()> whileAsked) : whileAsked_(std::move(whileAsked)) {}
    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal&) override {
        whileAsked_();
        return {NoteResult::NoNote, request.FileName, u""};
    }

private:
    std::function<void()> whileAsked_;
};

// The Desktop is renamed and a link to another folder takes its name between the
// change record and the move: the item must come from the watched folder, and the
// other folder's item of the same name is never touched.
TEST_F(EngineTest, DesktopSwappedForALinkNeverYieldsTheOtherFoldersItems) {
    const std::string outside = home_.Home() + "outside/";
    fs::create_directory(outside);
    WriteFileBytes(outside + "a.txt", "outside");
    const std::string moved = home_.Home() + "Desktop-renamed";
    PausingPrompt prompt([&] {
        fs::rename(home_.Desktop(), moved);
        fs::create_directory_symlink(outside, home_.Home() + "Desktop");
    });
    StartEngine([](TOptions& o) { o.QuickNote = true; }, &prompt);
    Drop("a.txt", "watched");

    EXPECT_FALSE(WaitForEntryNaming(u"Read directory change error. Error code: 2").empty());
    ASSERT_FALSE(WaitForEntryNaming(u"File: a.txt").empty());
    EXPECT_EQ(ReadFileBytes(Target() + "a.txt"), "watched");
    EXPECT_EQ(ReadFileBytes(outside + "a.txt"), "outside");
    EXPECT_FALSE(Exists(moved + "/a.txt"));
}

// A link to a folder is a folder: with folder moves off it stays, and what it points
// to is never touched.
TEST_F(EngineTest, LinkToAFolderStaysWhenFoldersAreNotMoved) {
    const std::string outside = home_.Home() + "outside/";
    fs::create_directory(outside);
    WriteFileBytes(outside + "inner.txt", "kept");
    StartEngine([](TOptions& o) { o.MoveFolder = false; });
    fs::create_directory_symlink(outside, Desktop() + "shortcut");
    EXPECT_EQ(WaitForEntryNaming(u"1 files"), Entry{u">> Operation report for 1 files <<"});
    EXPECT_TRUE(fs::is_symlink(Desktop() + "shortcut"));
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(outside + "inner.txt"), "kept");
}

// With folder moves on, a link to a folder waits its quiet delay like a folder and
// then moves as the link; what it points to stays where it is.
TEST_F(EngineTest, LinkToAFolderMovesAsTheLinkWhenFoldersAreMoved) {
    const std::string outside = home_.Home() + "outside/";
    fs::create_directory(outside);
    WriteFileBytes(outside + "inner.txt", "kept");
    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
    });
    fs::create_directory_symlink(outside, Desktop() + "shortcut");
    EXPECT_EQ(WaitForEntryNaming(u"Folder: shortcut moved"), Entry{u"Folder: shortcut moved"});
    EXPECT_TRUE(fs::is_symlink(Target() + "shortcut"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Desktop() + "shortcut")));
    EXPECT_EQ(ReadFileBytes(outside + "inner.txt"), "kept");
}
#endif

// How the Desktop goes and comes back: Desktop is the watched path as the settings give
// it; Real is the folder it reaches (the same, or the folder a link on the way names).
struct ComebackCase {
    const char* Title;
    bool Linked;   // the Desktop is a link to a folder elsewhere
    bool Removed;  // removed rather than renamed away
};

void PrintTo(const ComebackCase& c, std::ostream* os) {
    *os << c.Title;
}

class DesktopComeback : public EngineTest, public ::testing::WithParamInterface<ComebackCase> {};

// A sync tool or a restore removes the Desktop, or renames it away, and makes it again:
// the watch ends with its line, waits, and watches the new folder once it is there. What
// the new folder holds then is not new; what comes after is.
TEST_P(DesktopComeback, TheWatchEndsAndResumesOnTheNewFolder) {
    const ComebackCase& c = GetParam();
#ifdef _WIN32
    if (c.Removed) {
        GTEST_SKIP() << "Wine keeps a removed folder standing while the watch holds it open";
    }
#endif
    const std::string real = c.Linked ? home_.Home() + "synced" + Delim : Desktop();
    if (c.Linked) {
        fs::create_directory(real);
    }
    StartEngine([&](TOptions& o) {
        if (c.Linked) {
            fs::create_directory_symlink(real, home_.Home() + "desk-link");
            o.DesktopFolder = U16(home_.Home() + "desk-link" + Delim);
        }
    });
    WriteFileBytes(real + "left-behind.txt", "old");
    const std::string away = home_.Home() + "away";
    if (c.Removed) {
        fs::remove_all(real);
    } else {
        fs::rename(real, away);
    }
    EXPECT_EQ(WaitForEntryNaming(u"Read directory change error"),
              Entry{u"Read directory change error. Error code: " + Code(platform::NotFoundError)});
    EXPECT_EQ(monitor_->ErrorCode(), static_cast<std::uint32_t>(platform::NotFoundError));

    // Made whole beside it and put in place in one step, as a restore does.
    const std::string restoring = home_.Home() + "restoring";
    fs::create_directory(restoring);
    WriteFileBytes(restoring + Delim + "restored.txt", "restored");
    fs::rename(restoring, real);
    EXPECT_EQ(WaitForEntryNaming(u"resumed"), Entry{u"Desktop Folder monitoring resumed."});
    EXPECT_EQ(monitor_->ErrorCode(), 0u);

    WriteFileBytes(home_.Home() + "after.txt", "after");
    fs::rename(home_.Home() + "after.txt", real + "after.txt");
    EXPECT_FALSE(WaitForEntryNaming(u"File: after.txt moved").empty());
    EXPECT_EQ(ReadFileBytes(Target() + "after.txt"), "after");
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(ReadFileBytes(real + "restored.txt"), "restored");
    if (!c.Removed) {
        EXPECT_EQ(ReadFileBytes(away + Delim + "left-behind.txt"), "old");
    }
    StopEngine();
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{"after.txt"});
}

const ComebackCase Comebacks[] = {
    {"removed", false, true},
    {"renamed_away", false, false},
#ifndef _WIN32
    // Wine makes no links to folders. The folder that the link names is renamed away:
    // nothing in the link's folder sees it, only the watched folder itself.
    {"linked_folder_renamed_away", true, false},
    {"linked_folder_removed", true, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Comebacks, DesktopComeback, ::testing::ValuesIn(Comebacks),
                         [](const auto& info) { return std::string(info.param.Title); });

// The wait for a Desktop that went never holds up the stop.
TEST_F(EngineTest, StopEndsTheWaitForAGoneDesktopAtOnce) {
    StartEngine();
    const std::string away = home_.Home() + "away";
    fs::rename(Desktop(), away);
    ASSERT_FALSE(WaitForEntryNaming(u"Read directory change error").empty());
    const auto start = std::chrono::steady_clock::now();
    StopEngine();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// "Rename files" off deletes a clashing target file, but never one that a program
// still has open: an editor's document is not the user's to lose.
TEST_F(EngineTest, ClashingTargetFileInUseIsNotDeleted) {
    StartEngine([](TOptions& o) { o.RenameFile = false; });
    WriteFileBytes(Target() + "doc.txt", "being edited");
    HeldFile editor(Target() + "doc.txt");
    Drop("doc.txt", "new");
    const Entry entry = WaitForEntryNaming(u"File: doc.txt");
    // Windows lets nobody else read a file that is held without sharing.
    editor.Release();
    EXPECT_EQ(entry,
              (Entry{u">> Operation report for 1 files <<",
                     u"File: " + Target16() + u"doc.txt not deleted. Error code: " +
                         Code(platform::InUseError),
                     u"File: doc.txt not moved. Error code: " + Code(platform::ExistsError)}));
    EXPECT_EQ(ReadFileBytes(Target() + "doc.txt"), "being edited");
    EXPECT_EQ(ReadFileBytes(Desktop() + "doc.txt"), "new");
}

}  // namespace
}  // namespace skivora::test
