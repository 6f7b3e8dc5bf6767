#include "platform/Transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

using test::Exists;
using test::HeldFile;
using test::ReadFileBytes;
using test::TempDir;
using test::U16;
using test::WriteFileBytes;

// A folder on another file system, removed again with everything in it.
class ShmDir {
public:
    ShmDir() {
        struct stat shm, tmp;
        if (stat("/dev/shm", &shm) != 0 || stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) {
            return;
        }
        std::string pattern = "/dev/shm/skivora-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern + "/";
        }
    }
    ~ShmDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    bool Usable() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void SetMtime(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct stat Lstat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(TransferTest, MoveItemWithinOneFileSystem) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> prepare;
        ErrorCode expected;
        std::function<void(const std::string& dir)> check;
    };
    const std::vector<Case> cases = {
        {"plain move", [](const std::string& d) { WriteFileBytes(d + "from", "data"); }, 0,
         [](const std::string& d) {
             EXPECT_FALSE(Exists(d + "from"));
             EXPECT_EQ(ReadFileBytes(d + "to"), "data");
         }},
        {"target exists",
         [](const std::string& d) {
             WriteFileBytes(d + "from", "new");
             WriteFileBytes(d + "to", "old");
         },
         EEXIST,
         [](const std::string& d) {
             EXPECT_EQ(ReadFileBytes(d + "from"), "new");
             EXPECT_EQ(ReadFileBytes(d + "to"), "old");
         }},
        {"source missing", [](const std::string&) {}, ENOENT,
         [](const std::string& d) { EXPECT_FALSE(Exists(d + "to")); }},
        {"symlink moves as a link",
         [](const std::string& d) {
             WriteFileBytes(d + "target", "t");
             ASSERT_EQ(symlink("target", (d + "from").c_str()), 0);
         },
         0,
         [](const std::string& d) {
             EXPECT_TRUE(S_ISLNK(Lstat(d + "to").st_mode));
             EXPECT_EQ(std::filesystem::read_symlink(d + "to").string(), "target");
             EXPECT_EQ(ReadFileBytes(d + "target"), "t");
         }},
    };
    // The file-only move must treat everything but a folder exactly as the general one.
    const std::vector<
        std::pair<const char*, ErrorCode (*)(const std::u16string&, const std::u16string&)>>
        moves = {{"MoveItem", &MoveItem}, {"MoveFileItem", &MoveFileItem}};
    for (const auto& [title, move] : moves) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(title) + ": " + c.what);
            TempDir dir;
            c.prepare(dir.Path());
            EXPECT_EQ(move(U16(dir.Path() + "from"), U16(dir.Path() + "to")), c.expected);
            c.check(dir.Path());
        }
    }
}

TEST(TransferTest, MoveFileItemLeavesAFolderWhereItIs) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "from/sub");
    EXPECT_EQ(MoveFileItem(U16(dir.Path() + "from"), U16(dir.Path() + "to")), EISDIR);
    EXPECT_TRUE(Exists(dir.Path() + "from/sub"));
    EXPECT_FALSE(Exists(dir.Path() + "to"));
}

TEST(TransferTest, MoveItemRefusesAFileOpenElsewhere) {
    TempDir dir;
    const std::string from = dir.Path() + "busy.txt", to = dir.Path() + "moved.txt";
    WriteFileBytes(from, "data");
    HeldFile holder(from);
    EXPECT_EQ(MoveItem(U16(from), U16(to)), EBUSY);
    EXPECT_EQ(ReadFileBytes(from), "data");
    EXPECT_FALSE(Exists(to));
    holder.Release();
    EXPECT_EQ(MoveItem(U16(from), U16(to)), 0);
    EXPECT_EQ(ReadFileBytes(to), "data");
}

TEST(TransferTest, DeleteItemRemovesFilesOnly) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "file", "x");
    ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
    EXPECT_EQ(DeleteItem(U16(dir.Path() + "file")), 0);
    EXPECT_FALSE(Exists(dir.Path() + "file"));
    EXPECT_EQ(DeleteItem(U16(dir.Path() + "file")), ENOENT);
    EXPECT_EQ(DeleteItem(U16(dir.Path() + "folder")), EISDIR);
    EXPECT_TRUE(Exists(dir.Path() + "folder"));
}

TEST(TransferTest, MoveItemAcrossFileSystems) {
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    const std::string from = dir.Path() + "report.bin";
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 % 251);
    }
    WriteFileBytes(from, content);
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    SetMtime(from, 1000000000, 123456789);

    // A name that is taken on the other side stops the move before anything happens.
    WriteFileBytes(shm.Path() + "taken", "old");
    EXPECT_EQ(MoveItem(U16(from), U16(shm.Path() + "taken")), EEXIST);
    EXPECT_EQ(ReadFileBytes(shm.Path() + "taken"), "old");
    EXPECT_EQ(ReadFileBytes(from), content);

    const std::string to = shm.Path() + "report.bin";
    ASSERT_EQ(MoveItem(U16(from), U16(to)), 0);
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadFileBytes(to), content);
    const struct stat moved = Lstat(to);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(test::FolderNames(shm.Path()).size(), 2u) << "no temporary names left behind";

    // A link crosses as a link, pointing where it pointed.
    ASSERT_EQ(symlink("../somewhere", (dir.Path() + "link").c_str()), 0);
    ASSERT_EQ(MoveItem(U16(dir.Path() + "link"), U16(shm.Path() + "link")), 0);
    EXPECT_FALSE(Exists(dir.Path() + "link"));
    EXPECT_TRUE(S_ISLNK(Lstat(shm.Path() + "link").st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(shm.Path() + "link").string(), "../somewhere");
}

// A tiny file system mounted for the test's life, to run out of space on.
class SmallMount {
public:
    explicit SmallMount(const std::string& at) : at_(at) {
        mounted_ =
            mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallMount() {
        if (mounted_ && umount(at_.c_str()) != 0) {
            umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST(TransferTest, MoveItemOntoAFullDiskLeavesEverythingAsItWas) {
    TempDir dir;
    SmallMount small(dir.Path() + "small");
    if (!small.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const std::string from = dir.Path() + "big.bin";
    const std::string content(1 << 20, 'b');
    WriteFileBytes(from, content);
    EXPECT_EQ(MoveItem(U16(from), U16(dir.Path() + "small/big.bin")), ENOSPC);
    EXPECT_EQ(ReadFileBytes(from), content);
    EXPECT_TRUE(test::FolderNames(dir.Path() + "small").empty());
}

TEST(TransferTest, ShellMoveWithinOneFileSystem) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
    WriteFileBytes(dir.Path() + "folder/a.txt", "a");
    ASSERT_EQ(mkdir((dir.Path() + "other").c_str(), 0755), 0);
    WriteFileBytes(dir.Path() + "other/b.txt", "b");

    // Neither merged into an existing folder nor replacing an empty one.
    ASSERT_EQ(mkdir((dir.Path() + "empty").c_str(), 0755), 0);
    for (const char* target : {"other", "empty"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(ShellMove(U16(dir.Path() + "folder"), U16(dir.Path() + target), false), EEXIST);
        EXPECT_EQ(test::FolderNames(dir.Path() + "folder"), std::vector<std::string>{"a.txt"});
    }
    EXPECT_EQ(test::FolderNames(dir.Path() + "other"), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(test::FolderNames(dir.Path() + "empty").empty());

    EXPECT_EQ(ShellMove(U16(dir.Path() + "folder"), U16(dir.Path() + "renamed"), true), 0);
    EXPECT_FALSE(Exists(dir.Path() + "folder"));
    EXPECT_EQ(ReadFileBytes(dir.Path() + "renamed/a.txt"), "a");

    EXPECT_EQ(ShellMove(U16(dir.Path() + "missing"), U16(dir.Path() + "x"), false), ENOENT);
    EXPECT_EQ(ShellMove(U16(dir.Path() + "renamed/a.txt"), U16(dir.Path() + "x"), false), ENOTDIR);
}

TEST(TransferTest, ShellMoveRefusesAFolderWithAFileOpenElsewhere) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.Path() + "folder/sub").c_str(), 0755), 0);
    WriteFileBytes(dir.Path() + "folder/first.txt", "1");
    WriteFileBytes(dir.Path() + "folder/sub/open.txt", "2");
    HeldFile holder(dir.Path() + "folder/sub/open.txt");
    EXPECT_EQ(ShellMove(U16(dir.Path() + "folder"), U16(dir.Path() + "moved"), false), EBUSY);
    EXPECT_TRUE(Exists(dir.Path() + "folder/sub/open.txt"));
    holder.Release();
    // Leases released on the refusal: the folder moves now, and its files can be
    // opened again without waiting.
    EXPECT_EQ(ShellMove(U16(dir.Path() + "folder"), U16(dir.Path() + "moved"), false), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path() + "moved/first.txt"), "1");
    EXPECT_EQ(ReadFileBytes(dir.Path() + "moved/sub/open.txt"), "2");
}

TEST(TransferTest, ShellMoveAcrossFileSystems) {
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    const std::string from = dir.Path() + "tree";
    ASSERT_EQ(mkdir(from.c_str(), 0750), 0);
    ASSERT_EQ(mkdir((from + "/sub").c_str(), 0700), 0);
    WriteFileBytes(from + "/sub/file.txt", "content");
    ASSERT_EQ(chmod((from + "/sub/file.txt").c_str(), 0604), 0);
    SetMtime(from + "/sub/file.txt", 1100000000, 0);
    ASSERT_EQ(symlink("sub/file.txt", (from + "/link").c_str()), 0);
    SetMtime(from + "/sub", 1200000000, 0);
    SetMtime(from, 1300000000, 0);

    // An existing target is never merged into.
    ASSERT_EQ(mkdir((shm.Path() + "taken").c_str(), 0755), 0);
    EXPECT_EQ(ShellMove(U16(from), U16(shm.Path() + "taken"), false), EEXIST);
    EXPECT_TRUE(test::FolderNames(shm.Path() + "taken").empty());
    EXPECT_TRUE(Exists(from + "/sub/file.txt"));

    const std::string to = shm.Path() + "tree";
    ASSERT_EQ(ShellMove(U16(from), U16(to), false), 0);
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadFileBytes(to + "/sub/file.txt"), "content");
    EXPECT_EQ(Lstat(to + "/sub/file.txt").st_mode & 07777, 0604u);
    EXPECT_EQ(Lstat(to + "/sub/file.txt").st_mtim.tv_sec, 1100000000);
    EXPECT_TRUE(S_ISLNK(Lstat(to + "/link").st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(to + "/link").string(), "sub/file.txt");
    EXPECT_EQ(Lstat(to + "/sub").st_mode & 07777, 0700u);
    EXPECT_EQ(Lstat(to + "/sub").st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(Lstat(to).st_mode & 07777, 0750u);
    EXPECT_EQ(Lstat(to).st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(test::FolderNames(shm.Path()), (std::vector<std::string>{"taken", "tree"}))
        << "no staging left";
}

TEST(TransferTest, ShellMoveOntoAFullDiskLeavesNothingBehind) {
    TempDir dir;
    SmallMount small(dir.Path() + "small");
    if (!small.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const std::string from = dir.Path() + "tree";
    ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
    WriteFileBytes(from + "/small.txt", "s");
    WriteFileBytes(from + "/big.bin", std::string(1 << 20, 'b'));
    EXPECT_EQ(ShellMove(U16(from), U16(dir.Path() + "small/tree"), false), ENOSPC);
    EXPECT_EQ(ReadFileBytes(from + "/big.bin").size(), 1u << 20);
    EXPECT_EQ(ReadFileBytes(from + "/small.txt"), "s");
    EXPECT_TRUE(test::FolderNames(dir.Path() + "small").empty());
}

}  // namespace
}  // namespace skivora::platform
