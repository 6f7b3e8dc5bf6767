/*
 * Checks the file helpers in platform against real files, in a fresh temporary folder for each
 * test. Contents and names are read back mostly through the test helpers or Win32 calls, so a
 * helper is seldom judged by its own answer. The error-code calls return 0 for success and a Win32
 * code otherwise; the tests name the exact code where one is expected and accept any nonzero value
 * elsewhere.
 */
#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

TEST(WinFiles, ReplaceFileSwapsTheWholeFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::u16string path = dir.Path16() + u"Settings.xml";
    ASSERT_EQ(platform::ReplaceFile(path, "first"), 0);
    EXPECT_EQ(ReadFileBytes(U8(path)), "first");
    // Replacing an existing file must work like creating one: 5 bytes become 14, and comparing the
    // whole content would also expose an append.
    ASSERT_EQ(platform::ReplaceFile(path, "second, longer"), 0);
    EXPECT_EQ(ReadFileBytes(U8(path)), "second, longer");
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"Settings.xml"});
    const DWORD attributes = GetFileAttributesW(W(path).c_str());
    // If the attribute query failed, it would return all bits set, so this check would fail then
    // too.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(WinFiles, ReplaceFileRefusesAFolder) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(W(dir.Path16() + u"folder").c_str(), nullptr));
    EXPECT_NE(platform::ReplaceFile(dir.Path16() + u"folder", "x"), 0);
    EXPECT_TRUE(platform::FolderExists(dir.Path16() + u"folder"));
}

// The log is shared for reading only: a second writer gets a sharing violation, a
// reader does not.
TEST(WinFiles, TheLogHasOneWriterAndAnyReaders) {
    TempDir dir;
    const std::u16string path = dir.Path16() + u"Log.txt";
    ASSERT_EQ(platform::CreateNewFile(path), 0);
    // The first call made the file, so the second must report it instead of emptying or reusing
    // it.
    EXPECT_EQ(platform::CreateNewFile(path), ERROR_FILE_EXISTS);
    platform::LogFile log;
    ASSERT_EQ(log.Open(path), 0);
    platform::LogFile second;
    EXPECT_EQ(second.Open(path), ERROR_SHARING_VIOLATION);
    ASSERT_EQ(log.Append("one\r\n"), 0);
    ASSERT_EQ(log.Append("two\r\n"), 0);
    EXPECT_EQ(ReadFileBytes(U8(path)), "one\r\ntwo\r\n");
    std::string bytes;
    ASSERT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "one\r\ntwo\r\n");
    ASSERT_EQ(log.Truncate(), 0);
    ASSERT_EQ(log.Append("three\r\n"), 0);
    // bytes still holds the first two lines, so the comparison also shows that ReadAll replaces
    // its argument. An append that kept its old position, 10, after truncation would leave a gap
    // before "three".
    ASSERT_EQ(log.ReadAll(bytes), 0);
    EXPECT_EQ(bytes, "three\r\n");
    log.Close();
    // A failed Open must leave the object usable: the same one succeeds once the first writer has
    // closed.
    EXPECT_EQ(second.Open(path), 0);
}

TEST(WinFiles, ItemStateFollowsTheFileNotTheName) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "a.txt", "a");
    WriteFileBytes(dir.Path() + "b.txt", "bb");
    const auto a = platform::LookAtItem(dir.Path16() + u"a.txt");
    const auto b = platform::LookAtItem(dir.Path16() + u"b.txt");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Identity, b->Identity);
    EXPECT_EQ(b->Size, 2u);
    EXPECT_FALSE(a->Folder);
    ASSERT_TRUE(MoveFileW(W(dir.Path16() + u"a.txt").c_str(), W(dir.Path16() + u"c.txt").c_str()));
    const auto moved = platform::LookAtItem(dir.Path16() + u"c.txt");
    ASSERT_TRUE(moved);
    // Identity survives the rename, while the old name now yields no item.
    EXPECT_EQ(moved->Identity, a->Identity);
    EXPECT_FALSE(platform::LookAtItem(dir.Path16() + u"a.txt"));
    const auto folder = platform::LookAtItem(dir.Path16());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->Folder);
}

TEST(WinFiles, FoldersAreMadeLevelByLevelAndListed) {
    TempDir dir;
    const std::u16string deep = dir.Path16() + u"one\\two/three\\";
    // Both separators and a trailing one are accepted, and repeating the call on an existing tree
    // succeeds, unlike CreateFolder below.
    EXPECT_EQ(platform::CreateFolderTree(deep), 0);
    EXPECT_TRUE(platform::FolderExists(deep));
    EXPECT_EQ(platform::CreateFolderTree(deep), 0);
    EXPECT_EQ(platform::CreateFolder(dir.Path16() + u"one"), ERROR_ALREADY_EXISTS);
    WriteFileBytes(dir.Path() + "file", "f");
    EXPECT_NE(platform::CreateFolderTree(dir.Path16() + u"file\\below"), 0);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListFolder(dir.Path16(), names), 0);
    // Sorted first, so the test doesn't depend on the order of the listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"file", u"one"}));
    // The two spellings differ, so comparing the text of the paths would not be enough.
    EXPECT_TRUE(platform::SameFolder(dir.Path16() + u"one", dir.Path16() + u"one\\two\\.."));
    EXPECT_FALSE(platform::SameFolder(dir.Path16() + u"one", deep));
}

TEST(WinFiles, ReadWholeFileStopsAtItsLimit) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "big", std::string(100000, 'x'));
    std::string bytes;
    // With 100000 bytes against a limit of 1000 the call fails and hands over no partial content.
    EXPECT_EQ(platform::ReadWholeFile(dir.Path16() + u"big", bytes, 1000), ERROR_FILE_TOO_LARGE);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(platform::ReadWholeFile(dir.Path16() + u"big", bytes), 0);
    EXPECT_EQ(bytes.size(), 100000u);
    EXPECT_NE(platform::ReadWholeFile(dir.Path16(), bytes), 0);
}

}  // namespace
}  // namespace skivora::test
