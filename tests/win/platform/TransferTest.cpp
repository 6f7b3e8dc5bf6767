#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "platform/Transfer.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using platform::ErrorCode;

// A move never replaces, and a file held open without sharing is in use: the codes are
// those of GetLastError, as the log shows them.
TEST(WinTransfer, FileMovesNeverReplaceAndReportTheSystemsCode) {
    struct Case {
        const char* title;
        bool targetExists;
        bool held;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"free file to a free name", false, false, 0},
        {"onto an existing file", true, false, ERROR_ALREADY_EXISTS},
        {"held open without sharing", false, true, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        WriteFileBytes(dir.Path() + "from.txt", "source");
        if (c.targetExists) {
            WriteFileBytes(dir.Path() + "to.txt", "target");
        }
        std::optional<HeldFile> held;
        if (c.held) {
            held.emplace(dir.Path() + "from.txt");
        }
        EXPECT_EQ(platform::MoveItem(dir.Path16() + u"from.txt", dir.Path16() + u"to.txt"),
                  c.expected);
        held.reset();
        if (c.expected == 0) {
            EXPECT_FALSE(Exists(dir.Path() + "from.txt"));
            EXPECT_EQ(ReadFileBytes(dir.Path() + "to.txt"), "source");
        } else {
            EXPECT_EQ(ReadFileBytes(dir.Path() + "from.txt"), "source");
            EXPECT_EQ(Exists(dir.Path() + "to.txt"), c.targetExists);
            if (c.targetExists) {
                EXPECT_EQ(ReadFileBytes(dir.Path() + "to.txt"), "target");
            }
        }
    }
}

// To another volume the file is copied under a hidden staging name and published
// without replacing; the source goes only after that, and a failure leaves the source
// whole and nothing in the target folder.
TEST(WinTransfer, AFileToAnotherVolumeIsCopiedWholeOrNotAtAll) {
    struct Case {
        const char* title;
        bool targetExists;
        bool held;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"free file", false, false, 0},
        {"onto an existing file", true, false, ERROR_ALREADY_EXISTS},
        {"held open without sharing", false, true, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        ShmDir other;
        if (!other.Usable()) {
            GTEST_SKIP() << "no drive T: on another volume (tests/win/wine.sh maps one)";
        }
        const std::string contents(3 << 20, 'c');
        WriteFileBytes(dir.Path() + "from.bin", contents);
        if (c.targetExists) {
            WriteFileBytes(other.Path() + "to.bin", "target");
        }
        std::optional<HeldFile> held;
        if (c.held) {
            held.emplace(dir.Path() + "from.bin");
        }
        EXPECT_EQ(platform::MoveItem(dir.Path16() + u"from.bin", U16(other.Path()) + u"to.bin"),
                  c.expected);
        held.reset();
        if (c.expected == 0) {
            EXPECT_FALSE(Exists(dir.Path() + "from.bin"));
            EXPECT_EQ(ReadFileBytes(other.Path() + "to.bin"), contents);
            EXPECT_EQ(GetFileAttributesW(W(U16(other.Path()) + u"to.bin").c_str()) &
                          FILE_ATTRIBUTE_HIDDEN,
                      0u);
        } else {
            EXPECT_EQ(ReadFileBytes(dir.Path() + "from.bin"), contents);
        }
        const std::vector<std::string> expected = c.expected == 0 || c.targetExists
                                                      ? std::vector<std::string>{"to.bin"}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(FolderNames(other.Path()), expected);
        if (c.targetExists) {
            EXPECT_EQ(ReadFileBytes(other.Path() + "to.bin"), "target");
        }
    }
}

TEST(WinTransfer, MoveFileItemLeavesAFolderWhereItIs) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(W(dir.Path16() + u"folder").c_str(), nullptr));
    EXPECT_NE(platform::MoveFileItem(dir.Path16() + u"folder", dir.Path16() + u"moved"), 0);
    EXPECT_TRUE(platform::FolderExists(dir.Path16() + u"folder"));
    EXPECT_FALSE(Exists(dir.Path() + "moved"));
}

TEST(WinTransfer, DeleteItemRemovesAFileAndReportsAMissingOne) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "gone.txt", "x");
    EXPECT_EQ(platform::DeleteItem(dir.Path16() + u"gone.txt"), 0);
    EXPECT_FALSE(Exists(dir.Path() + "gone.txt"));
    EXPECT_EQ(platform::DeleteItem(dir.Path16() + u"gone.txt"), ERROR_FILE_NOT_FOUND);
}

// The shell moves a folder onto an existing one into it, and Wine reports success for a
// missing source: neither may happen to a caller.
TEST(WinTransfer, ShellMoveRenamesAndMovesOneFolderAndNeverMerges) {
    struct Case {
        const char* title;
        bool rename;
        bool sourceExists;
        bool targetExists;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"rename", true, true, false, 0},
        {"move", false, true, false, 0},
        {"rename onto an existing folder", true, true, true, ERROR_ALREADY_EXISTS},
        {"move onto an existing folder", false, true, true, ERROR_ALREADY_EXISTS},
        {"missing source", false, false, false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::u16string from = dir.Path16() + u"Folder";
        const std::u16string to =
            c.rename ? dir.Path16() + u"Parked_Folder" : dir.Path16() + u"Target\\Folder";
        ASSERT_TRUE(CreateDirectoryW(W(dir.Path16() + u"Target").c_str(), nullptr));
        if (c.sourceExists) {
            ASSERT_TRUE(CreateDirectoryW(W(from).c_str(), nullptr));
            WriteFileBytes(U8(from) + "\\inside.txt", "inside");
        }
        if (c.targetExists) {
            ASSERT_TRUE(CreateDirectoryW(W(to).c_str(), nullptr));
        }
        platform::ErrorCode leftBehind = -1;
        EXPECT_EQ(platform::ShellMove(from, to, c.rename, &leftBehind), c.expected);
        EXPECT_EQ(leftBehind, 0);
        if (c.expected == 0) {
            EXPECT_FALSE(Exists(U8(from)));
            EXPECT_EQ(ReadFileBytes(U8(to) + "\\inside.txt"), "inside");
        } else if (c.sourceExists) {
            EXPECT_EQ(ReadFileBytes(U8(from) + "\\inside.txt"), "inside");
            EXPECT_FALSE(Exists(U8(to) + "\\Folder"));
            EXPECT_FALSE(Exists(U8(to) + "\\inside.txt"));
        }
    }
}

TEST(WinTransfer, StagingDebrisGoesAndEverythingElseStays) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "~skivora-staging.1.2.3", "debris");
    SetFileAttributesW(W(dir.Path16() + u"~skivora-staging.1.2.3").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Not hidden: not made by a copy, whatever its name.
    WriteFileBytes(dir.Path() + "~skivora-staging.user", "user's");
    WriteFileBytes(dir.Path() + "other.txt", "other");
    EXPECT_EQ(platform::RemoveStagingDebris(dir.Path16()), 0);
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::vector<std::string>{"other.txt", "~skivora-staging.user"}));
}

}  // namespace
}  // namespace skivora::test
