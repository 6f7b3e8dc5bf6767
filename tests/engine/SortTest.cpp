#include <filesystem>
#include <functional>
#include <memory>

#include "EngineFixture.h"
#include "settings/SortRules.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

// The common rules and one for folders.
void SortByKind(TOptions& o) {
    o.SortRules = CommonSortRules();
    o.SortRules.push_back({u"*.trip", u"Trips", true});
}

// Sorted files go into their subfolders, made on first use; the others go to the
// target as before, with the same report line as before.
TEST_F(EngineTest, SortedFilesGoIntoTheirSubfoldersAndTheOthersToTheTarget) {
    StartEngine(SortByKind);
    Drop("Photo.JPG", "p");
    EXPECT_EQ(WaitForEntryNaming(u"photo.jpg"),
              (Entry{u">> Operation report for 1 files <<", u"File: photo.jpg moved to Pictures"}));
    Drop("backup.tar.gz", "b");
    EXPECT_EQ(
        WaitForEntryNaming(u"backup.tar.gz"),
        (Entry{u">> Operation report for 1 files <<", u"File: backup.tar.gz moved to Archives"}));
    // A file that only a folder rule would match is not sorted.
    Drop("plain.trip", "t");
    EXPECT_EQ(WaitForEntryNaming(u"plain.trip"),
              (Entry{u">> Operation report for 1 files <<", u"File: plain.trip moved"}));
    EXPECT_EQ(ReadFileBytes(Target() + "Pictures" + Delim + "photo.jpg"), "p");
    EXPECT_EQ(ReadFileBytes(Target() + "Archives" + Delim + "backup.tar.gz"), "b");
    EXPECT_EQ(ReadFileBytes(Target() + "plain.trip"), "t");
    EXPECT_EQ(FolderNames(Target()),
              (std::vector<std::string>{"Archives", "Pictures", "plain.trip"}));
    EXPECT_TRUE(FolderNames(Desktop()).empty());
}

struct SortedClashCase {
    const char* Title;
    bool RenameFile;
};

void PrintTo(const SortedClashCase& c, std::ostream* os) {
    *os << c.Title;
}

class SortedClash : public EngineTest, public ::testing::WithParamInterface<SortedClashCase> {};

// Inside the subfolder a clash is cleared as in the target, and undo takes the file back
// to the Desktop and gives what was set aside its name again.
TEST_P(SortedClash, IsClearedInTheSubfolderAndUndone) {
    StartEngine([&](TOptions& o) {
        SortByKind(o);
        o.RenameFile = GetParam().RenameFile;
    });
    const std::string pictures = Target() + "Pictures" + Delim;
    fs::create_directory(pictures);
    WriteFileBytes(pictures + "photo.jpg", "old");
    const std::int32_t before = platform::TickCount();
    Drop("Photo.jpg", "new");
    const Entry entry = WaitForEntryNaming(u"File: photo.jpg");
    const std::int32_t after = platform::TickCount();
    ASSERT_EQ(entry.size(), 3u);
    const std::u16string target = U16(pictures) + u"photo.jpg";
    std::u16string aside;
    if (GetParam().RenameFile) {
        ASSERT_TRUE(entry[1].starts_with(u"File: " + target + u" renamed to: "));
        aside = entry[1].substr(entry[1].rfind(u' ') + 1);
        EXPECT_TRUE(IsAsideName(aside, U16(pictures) + u"Rename", u"photo.jpg", before, after));
        EXPECT_EQ(ReadFileBytes(U8(aside)), "old");
    } else {
        EXPECT_EQ(entry[1], u"File: " + target + u" deleted.");
    }
    EXPECT_EQ(entry[2], u"File: photo.jpg moved to Pictures");
    EXPECT_EQ(ReadFileBytes(pictures + "photo.jpg"), "new");

    ASSERT_TRUE(monitor_->CanUndo());
    monitor_->UndoLastMove();
    Entry expected{u">> Undo report for 1 files <<", u"File: photo.jpg moved back"};
    if (GetParam().RenameFile) {
        expected.push_back(u"File: " + aside + u" renamed to: " + target);
    }
    EXPECT_EQ(WaitForEntryNaming(u">> Undo report for 1 files <<"), expected);
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(ReadFileBytes(Desktop() + "Photo.jpg"), "new");
    if (GetParam().RenameFile) {
        EXPECT_EQ(FolderNames(pictures), std::vector<std::string>{"photo.jpg"});
        EXPECT_EQ(ReadFileBytes(pictures + "photo.jpg"), "old");
    } else {
        EXPECT_TRUE(FolderNames(pictures).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(RenameFile, SortedClash,
                         ::testing::Values(SortedClashCase{"on", true},
                                           SortedClashCase{"off", false}),
                         [](const auto& info) { return std::string(info.param.Title); });

// A file still held by a program waits as it does for the target, and then goes into
// its subfolder.
TEST_F(EngineTest, SortedFileHeldOpenWaitsAndThenGoesIntoItsSubfolder) {
    StartEngine(SortByKind);
#ifdef _WIN32
    auto writer = std::make_unique<HeldFile>(Desktop() + "busy.pdf");
#else
    const std::string staging = home_.Home() + "staging/";
    fs::create_directories(staging);
    auto writer = std::make_unique<HeldFile>(staging + "busy.pdf");
    OpenWatch attempts(staging + "busy.pdf");
    fs::rename(staging + "busy.pdf", Desktop() + "busy.pdf");
    ASSERT_TRUE(attempts.Next()) << "the move was never tried";
    ASSERT_TRUE(attempts.Next()) << "the file in use was not tried again";
#endif
    Settle();
    EXPECT_TRUE(Exists(Desktop() + "busy.pdf"));
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"busy.pdf"), std::u16string::npos) << U8(line);
        }
    }
    writer.reset();
    EXPECT_EQ(WaitForEntryNaming(u"busy.pdf"),
              (Entry{u">> Operation report for 1 files <<", u"File: busy.pdf moved to Documents"}));
    EXPECT_TRUE(Exists(Target() + "Documents" + Delim + "busy.pdf"));
}

// The note goes beside the batch's first item, in the subfolder that it is sorted into,
// which the note itself may be the first to need.
TEST_F(EngineTest, NoteGoesBesideTheFirstItemInItsSubfolder) {
    ScriptedPrompt prompt;
    prompt.Answer = {NoteResult::Confirm, u"", u"n"};
    StartEngine(
        [](TOptions& o) {
            SortByKind(o);
            o.QuickNote = true;
            o.SaveNoteFiles = true;
        },
        &prompt);
    Drop("Scan.PDF", "s");
    const std::u16string note = Target16() + u"Documents" + U16(Delim) + u"scan.pdf.txt";
    EXPECT_EQ(WaitForEntryNaming(u"scan.pdf"),
              (Entry{u"Comments saved to file: " + note, u"Comments' text:n",
                     u">> Operation report for 1 files <<", u"File: scan.pdf moved to Documents"}));
    ASSERT_EQ(prompt.Requests().size(), 1u);
    EXPECT_EQ(prompt.Requests()[0].FileName, note);
    EXPECT_EQ(ReadFileBytes(U8(note)), std::string("\xFF\xFEn\0", 4));
    EXPECT_EQ(ReadFileBytes(Target() + "Documents" + Delim + "scan.pdf"), "s");
}

// Anything but a folder of its own under the subfolder's name keeps the items out, and
// they stay on the Desktop with the error; what lies there is left as it was.
struct PlantedCase {
    const char* Title;
    // Puts something under the name of the Pictures subfolder of target; returns the
    // error code that the report gives.
    std::function<platform::ErrorCode(const std::string& target, const std::string& outside)> Plant;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.Title;
}

class PlantedSubfolder : public EngineTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedSubfolder, KeepsTheItemsOnTheDesktop) {
    StartEngine([](TOptions& o) {
        SortByKind(o);
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
        o.SortRules.push_back({u"*.jpg", u"Pictures", true});
    });
    const std::string outside = home_.Home() + "outside" + Delim;
    fs::create_directory(outside);
    const platform::ErrorCode error = GetParam().Plant(Target(), outside);
    Drop("photo.jpg", "p");
    EXPECT_EQ(WaitForEntryNaming(u"photo.jpg"),
              (Entry{u">> Operation report for 1 files <<",
                     u"File: photo.jpg not moved. Error code: " + Code(error)}));
    // A folder that a folder rule sorts there is kept out as well.
    const std::string staging = home_.Home() + "staging" + Delim;
    fs::create_directories(staging + "album.jpg");
    WriteFileBytes(staging + "album.jpg" + Delim + "inner", "i");
    fs::rename(staging + "album.jpg", Desktop() + "album.jpg");
    EXPECT_EQ(WaitForEntryNaming(u"Folder: album.jpg not moved"),
              Entry{u"Folder: album.jpg not moved. Error code: " + Code(error)});
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(FolderNames(Desktop()), (std::vector<std::string>{"album.jpg", "photo.jpg"}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "album.jpg" + Delim + "inner"), "i");
    EXPECT_TRUE(FolderNames(outside).empty());
}

#ifdef _WIN32
constexpr platform::ErrorCode FileThereError = 267;  // ERROR_DIRECTORY
#else
constexpr platform::ErrorCode FileThereError = ENOTDIR;
#endif

std::vector<PlantedCase> PlantedCases() {
    std::vector<PlantedCase> cases = {{"a_file", [](const std::string& target, const std::string&) {
                                           WriteFileBytes(target + "Pictures", "f");
                                           return FileThereError;
                                       }}};
#ifndef _WIN32
    cases.push_back(
        {"a_link_to_a_folder_elsewhere", [](const std::string& target, const std::string& outside) {
             fs::create_directory_symlink(outside, target + "Pictures");
             return platform::ErrorCode{ELOOP};
         }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedSubfolder, ::testing::ValuesIn(PlantedCases()),
                         [](const auto& info) { return std::string(info.param.Title); });

// A subfolder that is the Desktop itself would meet each item as its own clash.
TEST_F(EngineTest, SubfolderThatIsTheDesktopKeepsTheItemsThere) {
    // The target is the Desktop's parent, and the rule names the Desktop.
    const fs::path desktop = fs::path(Desktop()).parent_path();
    StartEngine([&](TOptions& o) {
        o.DestinationFolder = U16(desktop.parent_path().string() + Delim);
        o.SortRules = {{u"*.jpg", U16(desktop.filename().string())}};
    });
    Drop("photo.jpg", "p");
    EXPECT_EQ(WaitForEntryNaming(u"photo.jpg"),
              (Entry{u">> Operation report for 1 files <<",
                     u"File: photo.jpg not moved. Error code: " + Code(platform::ExistsError)}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "photo.jpg"), "p");
}

// A folder is sorted by a rule for folders alone: a file rule that matches its name
// leaves it to the target.
TEST_F(EngineTest, FolderIsSortedOnlyByAFolderRule) {
    StartEngine([](TOptions& o) {
        SortByKind(o);
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
    });
    const std::string staging = home_.Home() + "staging" + Delim;
    for (const char* name : {"Summer.trip", "pictures.jpg"}) {
        fs::create_directories(staging + name);
        WriteFileBytes(staging + name + Delim + "inner", name);
        fs::rename(staging + name, Desktop() + name);
    }
    EXPECT_EQ(WaitForEntryNaming(u"Folder: summer.trip moved"),
              Entry{u"Folder: summer.trip moved to Trips"});
    EXPECT_EQ(WaitForEntryNaming(u"Folder: pictures.jpg moved"),
              Entry{u"Folder: pictures.jpg moved"});
    EXPECT_EQ(ReadFileBytes(Target() + "Trips" + Delim + "summer.trip" + Delim + "inner"),
              "Summer.trip");
    EXPECT_EQ(ReadFileBytes(Target() + "pictures.jpg" + Delim + "inner"), "pictures.jpg");
    EXPECT_FALSE(Exists(Target() + "Pictures"));
}

}  // namespace
}  // namespace skivora::test
