#include <filesystem>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engine/FolderRecord.h"
#include "platform/Files.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;
using Folder = FolderRecord::Folder;

}  // namespace
}  // namespace skivora::test

namespace skivora {
// Readable in a failure's message.
void PrintTo(const FolderRecord::Folder& folder, std::ostream* out) {
    *out << "{" << folder.Device << ", " << folder.Identity << ", \""
         << test::U8(folder.DesktopName) << "\", \"" << test::U8(folder.ParkingName) << "\"}";
}
}  // namespace skivora

namespace skivora::test {
namespace {

std::string Text(std::u16string_view text) {
    return Utf16Le(text);
}

const std::u16string Head = u"\xFEFFSkivora unfinished folders 1\r\n";

// Whatever the file holds, reading it ends, and only lines of the program's own making
// name a folder: a number, a number, a single name, a parking name.
TEST(FolderRecordFile, OnlyWellFormedLinesAreRead) {
    const Folder good{7, 42, u"Album", u"~dtrename5_album"};
    struct Case {
        const char* title;
        std::string bytes;
        std::vector<Folder> expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no byte-order mark",
         Text(u"Skivora unfinished folders 1\r\n7\t42\tAlbum\t~dtrename5_album\r\n"),
         {}},
        {"another header",
         Text(u"\xFEFFSkivora unfinished folders 2\r\n7\t42\tAlbum\t~dtrename5_album\r\n"),
         {}},
        {"a good line", Text(Head + u"7\t42\tAlbum\t~dtrename5_album\r\n"), {good}},
        {"a cut last line",
         Text(Head + u"7\t42\tAlbum\t~dtrename5_album\r\n8\t1\tB\t~dtr"),
         {good}},
        {"odd byte count", Text(Head + u"7\t42\tAlbum\t~dtrename5_album\r\n") + "x", {good}},
        {"garbage around",
         Text(Head + u"junk\r\n\r\n7\t42\tAlbum\t~dtrename5_album\r\n\t\t\t\r\n"),
         {good}},
        {"a number too large", Text(Head + u"18446744073709551616\t1\tA\t~dtrename1_a\r\n"), {}},
        {"a sign", Text(Head + u"-1\t1\tA\t~dtrename1_a\r\n"), {}},
        {"a path for a name", Text(Head + u"1\t1\t../../etc\t~dtrename1_a\r\n"), {}},
        {"a parent", Text(Head + u"1\t1\t..\t~dtrename1_a\r\n"), {}},
        {"a parking name not ours", Text(Head + u"1\t1\tA\tDocuments\r\n"), {}},
        {"a bad escape", Text(Head + u"1\t1\tA%G1\t~dtrename1_a\r\n"), {}},
        {"an escaped nul", Text(Head + u"1\t1\tA%00\t~dtrename1_a\r\n"), {}},
        {"a fifth field", Text(Head + u"1\t1\tA\t~dtrename1_a\tmore\r\n"), {}},
        {"the same folder twice",
         Text(Head + u"7\t42\tAlbum\t~dtrename5_album\r\n7\t42\tB\t~dtrename6_b\r\n"),
         {good}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderRecord::Decode(c.bytes), c.expected) << c.title;
    }
}

TEST(FolderRecordFile, AnyNameComesBackAsItWent) {
    const std::vector<Folder> folders = {
        {1, 2, u"tab\there", u"~dtrename1_tab\there"},
        {3, 4, u"line\r\nend 100%", u"~dtrename-7_line\r\nend 100%"},
        {5, 6, u"\xD83D\xDCC1 Fotos \xDC80", u"~dtrename2_\xD83D\xDCC1 fotos \xDC80"},
        {UINT64_MAX, UINT64_MAX, u"%41", u"~dtrename3_%41"},
    };
    EXPECT_EQ(FolderRecord::Decode(FolderRecord::Encode(folders)), folders);
}

// Neither a huge file nor one of countless lines is read past the bounds.
TEST(FolderRecordFile, ReadingIsBounded) {
    FakeHome home;
    const std::string settings = home.AppData() + "Skivora" + Delim;
    fs::create_directories(settings);
    const std::string path = settings + "Folders.txt";

    std::u16string many = Head;
    for (std::size_t i = 0; i < FolderRecord::MaxFolders + 100; ++i) {
        many += platform::FromNative(std::to_string(i + 1)) + u"\t1\tA\t~dtrename1_a\r\n";
    }
    WriteFileBytes(path, Text(many));
    FolderRecord record(U16(settings + "Settings.xml"));
    EXPECT_EQ(record.Load().size(), FolderRecord::MaxFolders);
    // Full: a further folder is refused, and the file keeps what it had.
    EXPECT_FALSE(record.Add({1u << 30, 1, u"B", u"~dtrename1_b"}));

    std::string huge = Text(Head);
    huge.resize(FolderRecord::MaxBytes + 2, 'a');
    WriteFileBytes(path, huge);
    FolderRecord hugeRecord(U16(settings + "Settings.xml"));
    EXPECT_TRUE(hugeRecord.Load().empty());
}

// The program killed while folders were on their way: the next start finds them by
// the record it left beside the settings file.
class UnfinishedFolders : public EngineTest {
protected:
    std::string RecordPath() const { return home_.AppData() + "Skivora" + Delim + "Folders.txt"; }

    // The folder at path as the record names it.
    static Folder Recorded(const std::string& path, const std::u16string& desktopName,
                           const std::u16string& parkingName) {
        const auto seen = platform::LookAtItem(U16(path));
        EXPECT_TRUE(seen.has_value()) << path;
        return {seen ? seen->Device : 0, seen ? seen->Identity : 0, desktopName, parkingName};
    }

    static void MakeFolder(const std::string& path, const std::string& content) {
        fs::create_directories(path + "/sub");
        WriteFileBytes(path + "/sub/file.txt", content);
    }

    std::size_t CountLines(const std::u16string& text) const {
        std::size_t count = 0;
        for (const Entry& entry : Entries()) {
            for (const std::u16string& line : entry) {
                count += line == text;
            }
        }
        return count;
    }
};

TEST_F(UnfinishedFolders, ParkedFolderGetsItsNameBackAndEveryRecordedFolderMoves) {
    // What a kill leaves: one folder parked, one in its quiet wait; beside them a parked
    // folder that is not in the record, a folder that took a recorded name, and a
    // parked folder whose name is taken.
    const std::string desktop = Desktop();
    MakeFolder(desktop + "~dtrename123_album", "album");
    MakeFolder(desktop + "Waiting", "waiting");
    MakeFolder(desktop + "~dtrename99_stranger", "stranger");
    MakeFolder(desktop + "~dtrename5_blocked", "blocked");
    MakeFolder(desktop + "Blocked", "other");
    // The recorded folder went elsewhere, and another took its name.
    MakeFolder(home_.Home() + "Elsewhere", "the recorded one");
    MakeFolder(desktop + "Impostor", "not ours");
    const Folder blocked =
        Recorded(desktop + "~dtrename5_blocked", u"Blocked", u"~dtrename5_blocked");
    fs::create_directories(home_.AppData() + "Skivora");
    WriteFileBytes(
        RecordPath(),
        FolderRecord::Encode(
            {Recorded(desktop + "~dtrename123_album", u"Album", u"~dtrename123_album"),
             Recorded(desktop + "Waiting", u"Waiting", u"~dtrename124_waiting"),
             Recorded(home_.Home() + "Elsewhere", u"Impostor", u"~dtrename8_impostor"), blocked}) +
            Text(u"garbage\tline\r\n"));

    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
        o.MoveRenamed = true;
    });
    EXPECT_EQ(WaitForEntryNaming(u"Folder: album moved"), Entry{u"Folder: album moved"});
    EXPECT_EQ(WaitForEntryNaming(u"Folder: waiting moved"), Entry{u"Folder: waiting moved"});
    EXPECT_EQ(ReadFileBytes(Target() + "album/sub/file.txt"), "album");
    EXPECT_EQ(ReadFileBytes(Target() + "waiting/sub/file.txt"), "waiting");
    EXPECT_EQ(WaitForEntryNaming(u"~dtrename5_blocked"),
              Entry{u"Folder: " + U16(Desktop()) + u"~dtrename5_blocked not renamed. Error code: " +
                    Code(platform::ExistsError)});
    EXPECT_FALSE(WaitForEntryNaming(u"~dtrename123_album renamed to: ").empty());
    Settle();

    // Given back, the album was taken up once, not again as a renamed item.
    EXPECT_EQ(CountLines(u"Folder: album movement initialized"), 1u);
    EXPECT_EQ(FolderNames(Desktop()),
              (std::vector<std::string>{"Blocked", "Impostor", "~dtrename5_blocked",
                                        "~dtrename99_stranger"}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "Impostor/sub/file.txt"), "not ours");
    EXPECT_EQ(ReadFileBytes(Desktop() + "~dtrename99_stranger/sub/file.txt"), "stranger");
    // Only the folder still parked is left for a later start.
    EXPECT_EQ(FolderRecord::Decode(ReadFileBytes(RecordPath())), std::vector<Folder>{blocked});
}

// A folder in its quiet wait when the run ends (here by the stop, which leaves the record
// as a kill would) waits again at the next start and moves; the record is gone after.
TEST_F(UnfinishedFolders, FolderWaitingWhenTheRunEndedMovesAtTheNextStart) {
    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 600000;
    });
    MakeFolder(home_.Home() + "Slow", "slow");
    fs::rename(home_.Home() + "Slow", Desktop() + "Slow");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: slow movement initialized").empty());
    ASSERT_TRUE(WaitUntil([&] { return Exists(RecordPath()); }));
    StopEngine();
    const std::vector<Folder> left = FolderRecord::Decode(ReadFileBytes(RecordPath()));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].DesktopName, u"Slow");

    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
    });
    EXPECT_EQ(WaitForEntryNaming(u"Folder: slow moved"), Entry{u"Folder: slow moved"});
    EXPECT_EQ(ReadFileBytes(Target() + "slow/sub/file.txt"), "slow");
    EXPECT_TRUE(WaitUntil([&] { return !Exists(RecordPath()); }));
}

}  // namespace
}  // namespace skivora::test
