/*
 * Exercises the file functions and LogFile against real files, links, pipes and folders inside
 * temporary folders. Paths go in as UTF-16 while the setup and many checks use native byte
 * strings, so a wrong conversion shows up as a missing or misnamed file. Outcomes are compared as
 * errno values, with 0 for success, and several failures are followed by a look at what is left on
 * disk.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

namespace fs = std::filesystem;
using test::U16;

// A link to a folder is a folder, as a folder link is on Windows; any other link is a
// file of its own.
TEST(FilesTest, ExistenceTakesALinkToAFolderForAFolder) {
    test::TempDir dir;
    const std::string base = dir.Path();
    test::WriteFileBytes(base + "file", "x");
    fs::create_directory(base + "folder");
    fs::create_directory_symlink(base + "folder", base + "link-to-folder");
    fs::create_symlink(base + "nowhere", base + "dangling");
    fs::create_symlink(base + "file", base + "link-to-file");
    test::WriteFileBytes(base + "bad\xff", "x");

    struct Case {
        std::string name;
        bool file, folder;
    };
    // The two answers are never both true. The dangling link still counts as a file because the
    // entry itself is there. The last name holds a byte that is not valid UTF-8 and must survive
    // the trip to UTF-16 and back.
    const std::vector<Case> cases = {
        {"missing", false, false},     {"file", true, false},           {"folder", false, true},
        {"folder/", false, true},      {"link-to-folder", false, true}, {"dangling", true, false},
        {"link-to-file", true, false}, {"file/inside", false, false},   {"bad\xff", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = dir.Path16() + FromNative(c.name);
        EXPECT_EQ(FileExists(path), c.file);
        EXPECT_EQ(FolderExists(path), c.folder);
    }
}

TEST(FilesTest, CreateFolderMakesOneLevelAndTheTreeMakesAll) {
    test::TempDir dir;
    const std::u16string base = dir.Path16();
    EXPECT_EQ(CreateFolder(base + u"a/b"), ENOENT);
    EXPECT_EQ(CreateFolder(base + u"a"), 0);
    EXPECT_EQ(CreateFolder(base + u"a"), EEXIST);
    EXPECT_TRUE(FolderExists(base + u"a"));

    EXPECT_EQ(CreateFolderTree(base + u"x/y//z/"), 0);
    EXPECT_TRUE(FolderExists(base + u"x/y/z"));
    EXPECT_EQ(CreateFolderTree(base + u"x/y/z"), 0);  // already there
    // U+00E4 becomes the bytes C3 A4, and the lone surrogate U+DCFF carries the raw byte FF, which
    // has no UTF-16 form of its own.
    EXPECT_EQ(CreateFolderTree(base + u"\u00e4\xdcff/deep"), 0);
    EXPECT_TRUE(test::Exists(dir.Path() + "\xc3\xa4\xff/deep"));

    // A file in the way is reported, not taken for a folder.
    test::WriteFileBytes(dir.Path() + "file", "x");
    EXPECT_EQ(CreateFolderTree(base + u"file"), EEXIST);
    EXPECT_EQ(CreateFolderTree(base + u"file/sub"), ENOTDIR);
    EXPECT_FALSE(FolderExists(base + u"file"));
}

TEST(FilesTest, CreateNewFileNeverOverwrites) {
    test::TempDir dir;
    const std::u16string path = dir.Path16() + u"new";
    EXPECT_EQ(CreateNewFile(path), 0);
    EXPECT_TRUE(FileExists(path));
    test::WriteFileBytes(dir.Path() + "new", "keep");
    EXPECT_EQ(CreateNewFile(path), EEXIST);
    EXPECT_EQ(test::ReadFileBytes(dir.Path() + "new"), "keep");
    // The target does not exist, so following the link would create it. The name being taken must
    // be enough for EEXIST.
    fs::create_symlink(dir.Path() + "target", dir.Path() + "link");
    EXPECT_EQ(CreateNewFile(dir.Path16() + u"link"), EEXIST);
    EXPECT_FALSE(test::Exists(dir.Path() + "target"));
}

TEST(FilesTest, ReplaceFileWritesExactBytesAndLeavesNothingBehind) {
    test::TempDir dir;
    const std::u16string path = dir.Path16() + u"settings.xml";
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // 7 * 256 is a multiple of 256, so i * 7 alone would repeat every 256 bytes. Adding i /
        // 256 moves each block on by one: byte 0 is 0, byte 256 is 1.
        big[i] = static_cast<char>(i * 7 + i / 256);
    }
    // The length 9 is given because the NUL inside would otherwise end the string after 7 bytes.
    // The empty contents follow the big ones, so leftovers of a longer file would be seen.
    for (const std::string& bytes : {std::string("first\r\n\0x", 9), big, std::string()}) {
        EXPECT_EQ(ReplaceFile(path, bytes), 0);
        std::string read;
        EXPECT_EQ(ReadWholeFile(path, read), 0);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(test::FolderNames(dir.Path()), std::vector<std::string>{"settings.xml"});
    }

    // Under this mask an ordinary new file gets 0666 & ~022 = 0644, whereas one made by mkstemp
    // starts at 0600. The mask belongs to the whole process, so it is put back before the ASSERT
    // that could leave the test.
    const mode_t mask = umask(022);
    EXPECT_EQ(ReplaceFile(path, "x"), 0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir.Path() + "settings.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FilesTest, ReplaceFileFailsWithoutDamage) {
    test::TempDir dir;
    fs::create_directory(dir.Path() + "folder");
    test::WriteFileBytes(dir.Path() + "folder/old", "old contents");
    const std::u16string old = dir.Path16() + u"folder/old";
    const auto unchanged = [&] {
        EXPECT_EQ(test::ReadFileBytes(dir.Path() + "folder/old"), "old contents");
        EXPECT_EQ(test::FolderNames(dir.Path()), std::vector<std::string>{"folder"});
        EXPECT_EQ(test::FolderNames(dir.Path() + "folder"), std::vector<std::string>{"old"});
    };

    EXPECT_EQ(ReplaceFile(dir.Path16() + u"folder", "new"), EISDIR);
    unchanged();
    EXPECT_EQ(ReplaceFile(dir.Path16() + u"missing/file", "new"), ENOENT);
    unchanged();
    {
        // The 22 bytes do not fit under a limit of 4. The braces end the limit before the checks
        // that follow.
        test::ScopedFileSizeLimit limit(4);
        EXPECT_EQ(ReplaceFile(old, "longer than four bytes"), EFBIG);
    }
    unchanged();

    // Starts filled so that the check below proves a failed read empties the string.
    std::string read = "stale";
    EXPECT_EQ(ReadWholeFile(dir.Path16() + u"folder", read), EISDIR);
    EXPECT_EQ(read, "");
    EXPECT_EQ(ReadWholeFile(dir.Path16() + u"missing", read), ENOENT);
}

TEST(FilesTest, LogFileIsHeldExclusively) {
    test::TempDir dir;
    const std::u16string path = dir.Path16() + u"log.txt";
    LogFile first;
    EXPECT_EQ(first.Open(path), ENOENT);  // never creates the file
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(test::Exists(dir.Path() + "log.txt"));

    test::WriteFileBytes(dir.Path() + "log.txt", "old line\n");
    ASSERT_EQ(first.Open(path), 0);
    LogFile second;
    // Both objects live in one process, so the lock has to belong to the open file. A POSIX record
    // lock from fcntl belongs to the process and would let the second one in.
    EXPECT_EQ(second.Open(path), EWOULDBLOCK);
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Open(path), 0);
    {
        LogFile third;
        EXPECT_EQ(third.Open(path), EWOULDBLOCK);
    }
    second.Close();
    {
        LogFile scoped;
        ASSERT_EQ(scoped.Open(path), 0);
    }
    EXPECT_EQ(first.Open(path), 0);  // the destructor let go of it
}

TEST(FilesTest, LogFileTakesOnlyARegularFileUnderItsName) {
    struct Case {
        const char* name;
        // Puts the entry under test at path. It returns void because ASSERT_EQ needs that, and a
        // failed one leaves only this function, not the test.
        std::function<void(const std::string& path, const std::string& other)> make;
        ErrorCode expected;
    };
    const std::vector<Case> cases = {
        {"a regular file",
         [](const std::string& p, const std::string&) { test::WriteFileBytes(p, ""); }, 0},
        // Opening it for writing succeeds at once, and the write that fills it blocks.
        {"a pipe without a reader",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         EINVAL},
        {"a link to another file",
         [](const std::string& p, const std::string& o) {
             ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
         },
         ELOOP},
        {"a link to a pipe",
         [](const std::string& p, const std::string& o) {
             // A link is refused whatever it leads to, hence ELOOP here and not the EINVAL of a
             // bare pipe.
             ASSERT_EQ(mkfifo((o + ".pipe").c_str(), 0600), 0);
             ASSERT_EQ(symlink((o + ".pipe").c_str(), p.c_str()), 0);
         },
         ELOOP},
        {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); },
         EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.Path() + "Log.txt", other = dir.Path() + "other.txt";
        test::WriteFileBytes(other, "not the log\n");
        c.make(path, other);
        LogFile log;
        // Stops here when a pipe was taken: the write below would then never return.
        ASSERT_EQ(log.Open(U16(path)), c.expected);
        EXPECT_EQ(log.IsOpen(), c.expected == 0);
        // 1 << 20 is 1,048,576 bytes, more than a pipe holds by default. After a refused Open,
        // Append must report EBADF.
        EXPECT_EQ(log.Append(std::string(1 << 20, 'x')), c.expected == 0 ? 0 : EBADF);
        EXPECT_EQ(test::ReadFileBytes(other), "not the log\n");
    }
}

TEST(FilesTest, LogFileAppendsReadsAndTruncates) {
    test::TempDir dir;
    const std::string native = dir.Path() + "log.txt";
    test::WriteFileBytes(native, "old line\n");
    LogFile log;
    ASSERT_EQ(log.Open(dir.Path16() + u"log.txt"), 0);

    std::string bytes;
    EXPECT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "old line\n");
    EXPECT_EQ(log.Append("one\n"), 0);
    EXPECT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(log.Append("two\n"), 0);  // reading must not move where appends go
    EXPECT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "old line\none\ntwo\n");
    EXPECT_EQ(test::ReadFileBytes(native), "old line\none\ntwo\n");

    // Longer than one read buffer, so ReadAll must loop.
    const std::string big(200000, 'x');
    EXPECT_EQ(log.Append(big), 0);
    EXPECT_EQ(log.ReadAll(bytes), 0);
    // 17 is the 9 bytes of "old line\n" plus 4 each for "one\n" and "two\n".
    EXPECT_EQ(bytes.size(), 17 + big.size());

    EXPECT_EQ(log.Truncate(), 0);
    EXPECT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "");
    // This has to land at byte 0. A write position kept at 200,017 would leave a gap of zero bytes
    // before it.
    EXPECT_EQ(log.Append("after\n"), 0);
    EXPECT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "after\n");
    EXPECT_EQ(test::ReadFileBytes(native), "after\n");

    {
        // A write the file cannot take whole is reported, never silently cut.
        test::ScopedFileSizeLimit limit(10);
        // The file holds the 6 bytes of "after\n", so only 4 of these 15 fit under the limit of
        // 10.
        EXPECT_NE(log.Append("more than four\n"), 0);
    }

    log.Close();
    EXPECT_EQ(log.Append("closed\n"), EBADF);
}

}  // namespace
}  // namespace skivora::platform
