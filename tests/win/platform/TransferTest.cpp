#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "platform/Files.h"
#include "platform/Staging.h"
#include "platform/System.h"
#include "platform/Transfer.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using platform::ErrorCode;

// A fresh folder on the drive letter drive, when the prefix maps it onto another volume
// than the temporary folder's (tests/win/wine.sh maps T: onto a large tmpfs and S: onto
// one of 512 KiB); removed with everything in it when the object goes.
// A handle that closes when it goes.
struct CloseHandleDeleter {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, CloseHandleDeleter>;

class VolumeDir {
public:
    explicit VolumeDir(char drive) {
        const std::wstring root = {static_cast<wchar_t>(drive), L':', L'\\'};
        const std::wstring tempRoot = W(platform::TempPath().substr(0, 3));
        DWORD other = 0, temp = 0;
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &other, nullptr, nullptr, nullptr,
                                   0) ||
            !GetVolumeInformationW(tempRoot.c_str(), nullptr, 0, &temp, nullptr, nullptr, nullptr,
                                   0) ||
            other == temp) {
            return;
        }
        static std::atomic<unsigned> counter{0};
        const std::u16string path = std::u16string{static_cast<char16_t>(drive), u':', u'\\'} +
                                    u"skivora-test-" + U16(std::to_string(GetCurrentProcessId())) +
                                    u"-" + U16(std::to_string(counter++));
        if (CreateDirectoryW(W(path).c_str(), nullptr)) {
            path_ = path + u"\\";
        }
    }
    ~VolumeDir() {
        if (path_.empty()) {
            return;
        }
        std::error_code ignored;
        // The moves keep read-only attributes; make such files removable first.
        for (auto it = std::filesystem::recursive_directory_iterator(W(path_), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        std::filesystem::remove_all(W(path_), ignored);
    }
    VolumeDir(const VolumeDir&) = delete;
    VolumeDir& operator=(const VolumeDir&) = delete;

    bool Usable() const { return !path_.empty(); }
    std::string Path() const { return U8(path_); }
    const std::u16string& Path16() const { return path_; }

private:
    std::u16string path_;
};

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

// A folder to another volume arrives whole under its name or not at all: a target
// that fills half-way, or a file that another program holds open, leaves the source
// whole and nothing in the target folder, not even the staging copy.
TEST(WinTransfer, AFolderToAnotherVolumeArrivesWholeOrNotAtAll) {
    struct Case {
        const char* title;
        char drive;
        const char* held;    // a file of the folder held open without sharing
        const char* reader;  // one that a reader keeps open, sharing everything
        bool targetExists;
        ErrorCode expected;
        ErrorCode left;
    };
    const Case cases[] = {
        {"a free folder", 'T', nullptr, nullptr, false, 0, 0},
        {"a target volume that fills half-way", 'S', nullptr, nullptr, false, ERROR_DISK_FULL, 0},
        {"a file in use deep inside", 'T', "sub\\deeper\\c.bin", nullptr, false,
         ERROR_SHARING_VIOLATION, 0},
        {"an existing target", 'T', nullptr, nullptr, true, ERROR_ALREADY_EXISTS, 0},
        // A reader loses nothing, so the move goes on; the file it keeps open stays
        // until it closes it, and so do the folders that hold it.
        {"a file that a reader keeps open", 'T', nullptr, "sub\\deeper\\c.bin", false, 0,
         ERROR_DIR_NOT_EMPTY},
    };
    // Three files of 200 KiB: the small volume (512 KiB) takes two, not the third.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "first"},
        {"read-only.txt", "kept read-only"},
        {"b.bin", std::string(200 << 10, 'b')},
        {"sub\\c.bin", std::string(200 << 10, 'c')},
        {"sub\\deeper\\c.bin", std::string(200 << 10, 'd')},
        {"sub\\empty.txt", ""},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        VolumeDir other(c.drive);
        if (!other.Usable()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.title + " (no drive " +
                       c.drive + ": on another volume)";
            continue;
        }
        const std::u16string from = dir.Path16() + u"Folder";
        const std::u16string to = other.Path16() + u"Folder";
        ASSERT_TRUE(CreateDirectoryW(W(from).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(W(from + u"\\sub").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(W(from + u"\\sub\\deeper").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(W(from + u"\\sub\\empty folder").c_str(), nullptr));
        for (const auto& [name, contents] : files) {
            WriteFileBytes(U8(from) + "\\" + name, contents);
        }
        ASSERT_TRUE(
            SetFileAttributesW(W(from + u"\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        if (c.targetExists) {
            ASSERT_TRUE(CreateDirectoryW(W(to).c_str(), nullptr));
        }
        std::optional<HeldFile> held;
        if (c.held != nullptr) {
            held.emplace(U8(from) + "\\" + c.held);
        }
        Handle reader;
        if (c.reader != nullptr) {
            reader.reset(CreateFileW(W(from + u"\\" + U16(c.reader)).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(reader.get(), INVALID_HANDLE_VALUE);
        }
        ErrorCode leftBehind = -1;
        EXPECT_EQ(platform::ShellMove(from, to, false, &leftBehind), c.expected);
        EXPECT_EQ(leftBehind, c.left);
        held.reset();
        reader.reset();
        const std::string whole = U8(c.expected == 0 ? to : from);
        for (const auto& [name, contents] : files) {
            EXPECT_TRUE(ReadFileBytes(whole + "\\" + name) == contents) << name;
        }
        EXPECT_TRUE(platform::FolderExists(U16(whole) + u"\\sub\\empty folder"));
        EXPECT_NE(GetFileAttributesW(W(U16(whole) + u"\\read-only.txt").c_str()) &
                      FILE_ATTRIBUTE_READONLY,
                  0u);
        if (c.expected == 0) {
            EXPECT_EQ(Exists(U8(from)), c.left != 0);
        }
        const std::vector<std::string> expected = c.expected == 0 || c.targetExists
                                                      ? std::vector<std::string>{"Folder"}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(FolderNames(other.Path()), expected) << "nothing else, no staging folder";
        if (c.targetExists) {
            EXPECT_TRUE(FolderNames(U8(to)).empty());
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run: " << skipped
                     << "; tests/win/wine.sh maps T:, and S: when run as root";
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

// What a copy cut short leaves: a hidden staging file, or a hidden staging folder with
// its mark ("owner", holding the signature) and what was copied so far. Only that goes;
// a folder whose mark a running copy holds open stays, and so does anything unmarked.
TEST(WinTransfer, StagingDebrisGoesAndEverythingElseStays) {
    TempDir dir;
    const std::string signature = "Skivora staging folder\n";
    const auto stagingFolder = [&](const std::string& name, std::optional<std::string> mark) {
        const std::u16string path = dir.Path16() + U16(name);
        CreateDirectoryW(W(path).c_str(), nullptr);
        CreateDirectoryW(W(path + u"\\copy").c_str(), nullptr);
        CreateDirectoryW(W(path + u"\\copy\\sub").c_str(), nullptr);
        WriteFileBytes(U8(path) + "\\copy\\sub\\part.bin", "part");
        SetFileAttributesW(W(path + u"\\copy\\sub\\part.bin").c_str(), FILE_ATTRIBUTE_READONLY);
        if (mark) {
            WriteFileBytes(U8(path) + "\\owner", *mark);
        }
        SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
    };
    WriteFileBytes(dir.Path() + "~skivora-staging.1.2.3", "debris");
    SetFileAttributesW(W(dir.Path16() + u"~skivora-staging.1.2.3").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Not hidden: not made by a copy, whatever its name.
    WriteFileBytes(dir.Path() + "~skivora-staging.user", "user's");
    WriteFileBytes(dir.Path() + "other.txt", "other");
    stagingFolder("~skivora-staging.4.5.6", signature);
    stagingFolder("~skivora-staging.running", signature);
    stagingFolder("~skivora-staging.unmarked", std::nullopt);
    stagingFolder("~skivora-staging.marked-otherwise", "Somebody else's\n");
    const HeldFile running(dir.Path() + "~skivora-staging.running\\owner");
    EXPECT_EQ(platform::RemoveStagingDebris(dir.Path16()), 0);
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::vector<std::string>{"other.txt", "~skivora-staging.marked-otherwise",
                                        "~skivora-staging.running", "~skivora-staging.unmarked",
                                        "~skivora-staging.user"}));
    EXPECT_EQ(ReadFileBytes(dir.Path() + "~skivora-staging.running\\copy\\sub\\part.bin"), "part");
}

}  // namespace
}  // namespace skivora::test
