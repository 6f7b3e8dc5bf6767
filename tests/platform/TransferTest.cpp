#include "platform/Transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

using test::Exists;
using test::HeldFile;
using test::ReadFileBytes;
using test::ShmDir;
using test::TempDir;
using test::U16;
using test::WriteFileBytes;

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

// A tmpfs mounted for the test's life: a file system of our own, as large as asked.
class TmpfsMount {
public:
    TmpfsMount(const std::string& at, const std::string& options) : at_(at) {
        mounted_ = mkdir(at.c_str(), 0755) == 0 &&
                   mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_ && umount(at_.c_str()) != 0) {
            umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    std::string Path() const { return at_ + "/"; }

private:
    std::string at_;
    bool mounted_ = false;
};

// A forked copy of this test program that runs body and exits with its result: a
// second process that works on the same files while the move runs. The bodies use
// plain system calls only, unless the test program has no other thread.
class Forked {
public:
    explicit Forked(const std::function<int()>& body) {
        pid_ = fork();
        if (pid_ == 0) {
            _exit(body());
        }
    }
    ~Forked() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;

    int Signal(int signal) { return kill(pid_, signal); }

    // The exit code; -1 when the process did not end in time or ended abnormally.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 ||
            !test::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Blocks until the inotify descriptor reports an event; false after a generous time.
bool AwaitEvent(int inotify) {
    pollfd ready{inotify, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1) {
        return false;
    }
    alignas(inotify_event) char events[4096];
    return read(inotify, events, sizeof events) > 0;
}

// A descriptor that watches one path for the given events, closed with the object.
class Inotify {
public:
    Inotify(const std::string& path, std::uint32_t events) : fd_(inotify_init1(IN_CLOEXEC)) {
        ok_ = fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), events) >= 0;
    }
    ~Inotify() { close(fd_); }
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;
    bool Ok() const { return ok_; }
    int Fd() const { return fd_; }

private:
    int fd_;
    bool ok_ = false;
};

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A file large enough that copying it takes many chunks.
void WriteLargeFile(const std::string& path, std::size_t megabytes) {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 13 % 251);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < megabytes; ++i) {
        ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    close(fd);
}

std::string TailOf(const std::string& path, std::size_t bytes) {
    const std::string all = ReadFileBytes(path);
    return all.size() < bytes ? all : all.substr(all.size() - bytes);
}

constexpr std::size_t LargeMegabytes = 192;

TEST(TransferTest, MoveAcrossFileSystemsGivesWayToAWriter) {
    // As the program does at its start: a broken lease signals its holder.
    PrepareProcess();
    ShmDir shm;
    TempDir dir;
    TmpfsMount source(dir.Path() + "source", "size=512m");
    if (!shm.Usable() || !source.Mounted()) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own and a tmpfs mount (root)";
    }
    const std::string from = source.Path() + "large.bin", to = shm.Path() + "large.bin";
    WriteLargeFile(from, LargeMegabytes);
    const std::size_t size = LargeMegabytes << 20;

    // The writer opens the file for writing as soon as the copy has read from it, and
    // reports how long its open waited.
    Inotify reads(from, IN_ACCESS);
    ASSERT_TRUE(reads.Ok());
    int waited[2];
    ASSERT_EQ(pipe2(waited, O_CLOEXEC), 0);
    const char* path = from.c_str();
    Forked writer([&] {
        if (!AwaitEvent(reads.Fd())) {
            return 1;
        }
        const std::int64_t start = MonotonicMs();
        const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::int64_t wait = MonotonicMs() - start;
        if (fd < 0 || write(fd, "writer", 6) != 6 || close(fd) != 0) {
            return 2;
        }
        return write(waited[1], &wait, sizeof wait) == sizeof wait ? 0 : 3;
    });
    close(waited[1]);

    EXPECT_EQ(MoveItem(U16(from), U16(to)), EBUSY);
    EXPECT_EQ(writer.Wait(), 0);
    std::int64_t openWait = -1;
    EXPECT_EQ(read(waited[0], &openWait, sizeof openWait), static_cast<ssize_t>(sizeof openWait));
    close(waited[0]);
    EXPECT_EQ(Lstat(from).st_size, static_cast<off_t>(size + 6));
    EXPECT_EQ(TailOf(from, 6), "writer");
    EXPECT_TRUE(test::FolderNames(shm.Path()).empty()) << "no copy, no temporary name";

    // Undisturbed, the same move goes through; the writer waited less than it takes.
    const std::int64_t start = MonotonicMs();
    ASSERT_EQ(MoveItem(U16(from), U16(to)), 0);
    const std::int64_t wholeCopy = MonotonicMs() - start;
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(TailOf(to, 6), "writer");
    EXPECT_GE(openWait, 0);
    EXPECT_LT(openWait, wholeCopy) << "the writer waited for the whole copy";
}

TEST(TransferTest, MoveAcrossFileSystemsWithoutALeaseKeepsAFileChangedDuringTheCopy) {
    ShmDir shm;
    TempDir dir;
    TmpfsMount source(dir.Path() + "source", "size=512m,mode=0777");
    if (!shm.Usable() || !source.Mounted() || getuid() != 0) {
        GTEST_SKIP() << "needs root, a tmpfs mount and /dev/shm as a file system of its own";
    }
    // The mover runs as another user: the file is root's, so no lease can be had, and
    // a program that already had it open cannot be seen.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(shm.Path().c_str(), 0777), 0);
    const std::string from = source.Path() + "report.bin", to = shm.Path() + "report.bin";
    WriteLargeFile(from, LargeMegabytes);
    const int writer = open(from.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Inotify reads(from, IN_ACCESS);
    ASSERT_TRUE(reads.Ok());
    const std::u16string from16 = U16(from), to16 = U16(to);
    // This process has no other thread here, so the mover may use the library.
    Forked mover([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return 100;
        }
        return static_cast<int>(MoveItem(from16, to16));
    });
    ASSERT_TRUE(AwaitEvent(reads.Fd())) << "the copy never read the file";
    EXPECT_EQ(write(writer, "late", 4), 4);
    close(writer);
    EXPECT_EQ(mover.Wait(), EBUSY);
    EXPECT_EQ(Lstat(from).st_size, static_cast<off_t>((LargeMegabytes << 20) + 4));
    EXPECT_EQ(TailOf(from, 4), "late");
    EXPECT_TRUE(test::FolderNames(shm.Path()).empty()) << "no copy, no temporary name";
}

TEST(TransferTest, ShellMoveAcrossFileSystemsLosesNothingWrittenDuringTheCopy) {
    // As the program does at its start: a broken lease signals its holder.
    PrepareProcess();
    ShmDir shm;
    TempDir dir;
    TmpfsMount source(dir.Path() + "source", "size=512m");
    if (!shm.Usable() || !source.Mounted()) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own and a tmpfs mount (root)";
    }
    const std::string tree = source.Path() + "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    WriteLargeFile(tree + "/large.bin", LargeMegabytes);
    WriteFileBytes(tree + "/log.txt", "start\n");
    Inotify reads(tree + "/large.bin", IN_ACCESS);
    ASSERT_TRUE(reads.Ok());
    const std::string created = tree + "/new.txt", appended = tree + "/log.txt";
    // While the copy runs, a program creates one file and appends to another.
    Forked writer([&] {
        if (!AwaitEvent(reads.Fd())) {
            return 1;
        }
        int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "new", 3) != 3 || close(fd) != 0) {
            return 2;
        }
        fd = open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, "more\n", 5) != 5 || close(fd) != 0) {
            return 3;
        }
        return 0;
    });
    ErrorCode left = -1;
    EXPECT_EQ(ShellMove(U16(tree), U16(shm.Path() + "tree"), false, &left), EBUSY);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(ReadFileBytes(created), "new");
    EXPECT_EQ(ReadFileBytes(appended), "start\nmore\n");
    EXPECT_EQ(Lstat(tree + "/large.bin").st_size, static_cast<off_t>(LargeMegabytes << 20));
    EXPECT_TRUE(test::FolderNames(shm.Path()).empty()) << "no copy, no staging folder";
}

TEST(TransferTest, ShellMoveNeverRemovesThroughALinkThatReplacedASubfolder) {
    ShmDir shm;
    TempDir dir;
    TmpfsMount source(dir.Path() + "source", "size=64m");
    if (!shm.Usable() || !source.Mounted()) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own and a tmpfs mount (root)";
    }
    const std::string tree = source.Path() + "tree", outside = source.Path() + "outside";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    constexpr int Files = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < Files; ++i) {
        names.push_back("f" + std::to_string(10000 + i));
        WriteFileBytes(tree + "/sub/" + names.back(), "inside");
        WriteFileBytes(outside + "/" + names.back(), "outside");
    }
    // As soon as the removal starts inside the subfolder, another program puts a link
    // to the outside folder (with the same names in it) in the subfolder's place.
    Inotify deletes(tree + "/sub", IN_DELETE);
    ASSERT_TRUE(deletes.Ok());
    const std::string sub = tree + "/sub", away = source.Path() + "away";
    const char* target = outside.c_str();
    Forked swapper([&] {
        if (!AwaitEvent(deletes.Fd())) {
            return 1;
        }
        if (rename(sub.c_str(), away.c_str()) != 0) {
            return 2;
        }
        return symlink(target, sub.c_str()) == 0 ? 0 : 3;
    });
    ErrorCode left = -1;
    const ErrorCode result = ShellMove(U16(tree), U16(shm.Path() + "tree"), false, &left);
    const int swapped = swapper.Wait();

    EXPECT_EQ(test::FolderNames(outside), [&] {
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }()) << "files outside the folder were removed";
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [&](const std::string& name) {
                                return ReadFileBytes(outside + "/" + name) == "outside";
                            }),
              Files)
        << "files outside the folder were emptied";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test::FolderNames(shm.Path() + "tree/sub").size(), std::size_t{Files});
    if (swapped == 0) {
        EXPECT_NE(left, 0) << "the link in the subfolder's place stays";
        EXPECT_TRUE(S_ISLNK(Lstat(sub).st_mode));
    } else {
        ADD_FAILURE() << "the removal ended before the swap (" << swapped << ")";
    }
}

// The hidden staging folders in a folder, by name.
std::vector<std::string> StagingFolders(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test::FolderNames(folder)) {
        if (name.starts_with(".skivora-staging-")) {
            found.push_back(name);
        }
    }
    return found;
}

// Everything below a folder, counted without following links; 0 once it is gone.
std::size_t CountBelow(const std::string& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// A folder copy that is killed halfway leaves its staging folder in the target. The
// next start removes it, but never while a living copy still fills it, never anything
// that merely looks like one, and never anything a link inside it leads to.
TEST(TransferTest, AKilledFolderCopyLeavesNothingForTheNextStart) {
    ShmDir shm;
    TempDir dir;
    TmpfsMount source(dir.Path() + "source", "size=256m");
    if (!shm.Usable() || !source.Mounted()) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own and a tmpfs mount (root)";
    }
    // Many small files, so that the copy takes long enough to be caught in the middle.
    constexpr int Files = 20000;
    const std::string from = source.Path() + "tree";
    ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
    for (int i = 0; i < Files; ++i) {
        WriteFileBytes(from + "/file" + std::to_string(i), "contents " + std::to_string(i));
    }
    const std::string target = shm.Path();
    Forked copy([&] { return ShellMove(U16(from), U16(target + "tree"), false) == 0 ? 0 : 1; });

    // Caught in the middle: the staging folder holds part of the copy.
    std::string staging;
    ASSERT_TRUE(test::WaitUntil([&] {
        const auto found = StagingFolders(target);
        if (found.size() != 1) {
            return false;
        }
        staging = target + found[0];
        return CountBelow(staging) > 3;
    })) << "no staging folder appeared";
    ASSERT_EQ(copy.Signal(SIGSTOP), 0);
    ASSERT_FALSE(Exists(target + "tree")) << "the copy ended before it could be stopped";

    // A copy that still runs (here, stopped) keeps its staging folder.
    const std::size_t partial = CountBelow(staging);
    EXPECT_EQ(RemoveStagingDebris(U16(target)), 0);
    EXPECT_EQ(CountBelow(staging), partial);

    ASSERT_EQ(copy.Signal(SIGKILL), 0);
    EXPECT_EQ(copy.Wait(), -1);

    // Things that merely look like leftovers, and a link inside the real one.
    const std::string outside = dir.Path() + "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFileBytes(outside + "/precious", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (staging + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((staging + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (staging + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (staging + "/sub/file-link").c_str()), 0);
    const std::vector<std::string> decoys = {
        ".skivora-staging-1-0-0",  // the name alone
        ".skivora-staging-2-0-0",  // a mark with the wrong text
        ".skivora-staging-3-0-0",  // a link named like one
        ".skivora-staging-4-0-0",  // a mark that is a link to a real one
        ".skivora-copy-5-0-0",     // an old copy's temporary file
        "~dtrename123_folder",     // a parked folder
    };
    ASSERT_EQ(mkdir((target + decoys[0]).c_str(), 0700), 0);
    WriteFileBytes(target + decoys[0] + "/mine", "a user's own");
    ASSERT_EQ(mkdir((target + decoys[1]).c_str(), 0700), 0);
    WriteFileBytes(target + decoys[1] + "/owner", "somebody else\n");
    ASSERT_EQ(symlink(outside.c_str(), (target + decoys[2]).c_str()), 0);
    ASSERT_EQ(mkdir((target + decoys[3]).c_str(), 0700), 0);
    ASSERT_EQ(symlink((staging + "/owner").c_str(), (target + decoys[3] + "/owner").c_str()), 0);
    WriteFileBytes(target + decoys[4], "partial");
    ASSERT_EQ(mkdir((target + decoys[5]).c_str(), 0700), 0);
    WriteFileBytes(target + decoys[5] + "/file", "parked");

    EXPECT_EQ(RemoveStagingDebris(U16(target)), 0);
    EXPECT_FALSE(Exists(staging)) << "the killed copy's staging folder stayed";
    std::vector<std::string> left = decoys;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::FolderNames(target), left);
    EXPECT_EQ(test::FolderNames(target + decoys[0]), std::vector<std::string>{"mine"});
    EXPECT_EQ(ReadFileBytes(target + decoys[1] + "/owner"), "somebody else\n");
    EXPECT_EQ(test::FolderNames(outside), std::vector<std::string>{"precious"});
    EXPECT_EQ(ReadFileBytes(outside + "/precious"), "keep");
    EXPECT_EQ(ReadFileBytes(target + decoys[4]), "partial");
    EXPECT_EQ(ReadFileBytes(target + decoys[5] + "/file"), "parked");
    // The source was never touched: the move had not finished.
    EXPECT_EQ(test::FolderNames(from).size(), static_cast<std::size_t>(Files));

    // A second start finds nothing more to do.
    EXPECT_EQ(RemoveStagingDebris(U16(target)), 0);
    EXPECT_EQ(test::FolderNames(target), left);
}

TEST(TransferTest, ShellMoveReportsWhatCouldNotBeRemoved) {
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    const std::string tree = dir.Path() + "tree", readOnly = tree + "/read-only";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
    WriteFileBytes(tree + "/file.txt", "file");
    WriteFileBytes(readOnly + "/kept.txt", "kept");
    // A read-only mount of the subfolder on itself: nothing inside can be removed,
    // even by root.
    if (mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here (needs root)";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{readOnly};
    ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);

    ErrorCode left = -1;
    ASSERT_EQ(ShellMove(U16(tree), U16(shm.Path() + "tree"), false, &left), 0);
    EXPECT_EQ(left, EROFS);
    EXPECT_EQ(ReadFileBytes(shm.Path() + "tree/file.txt"), "file");
    EXPECT_EQ(ReadFileBytes(shm.Path() + "tree/read-only/kept.txt"), "kept");
    EXPECT_FALSE(Exists(tree + "/file.txt"));
    EXPECT_EQ(ReadFileBytes(readOnly + "/kept.txt"), "kept");
    EXPECT_EQ(test::FolderNames(shm.Path()), std::vector<std::string>{"tree"});
}

TEST(TransferTest, DeleteItemRefusesAFileOpenElsewhere) {
    TempDir dir;
    const std::string path = dir.Path() + "open.txt";
    WriteFileBytes(path, "document");
    HeldFile editor(path);
    EXPECT_EQ(DeleteItem(U16(path)), EBUSY);
    EXPECT_EQ(ReadFileBytes(path), "document");
    editor.Release();
    EXPECT_EQ(DeleteItem(U16(path)), 0);
    EXPECT_FALSE(Exists(path));
}

TEST(TransferTest, ALinkToAFolderCountsAsAFolderAndMovesAsALink) {
    ShmDir shm;
    struct Case {
        const char* what;
        std::function<ErrorCode(const std::string& link, const std::string& dir)> act;
        ErrorCode expected;
        bool linkMoved;
        bool needsShm;
    };
    const std::vector<Case> cases = {
        {"MoveFileItem leaves it",
         [](const std::string& link, const std::string& d) {
             return MoveFileItem(U16(link), U16(d + "to"));
         },
         EISDIR, false, false},
        {"DeleteItem leaves it",
         [](const std::string& link, const std::string&) { return DeleteItem(U16(link)); }, EISDIR,
         false, false},
        {"MoveItem moves the link",
         [](const std::string& link, const std::string& d) {
             return MoveItem(U16(link), U16(d + "to"));
         },
         0, true, false},
        {"ShellMove renames the link",
         [](const std::string& link, const std::string& d) {
             return ShellMove(U16(link), U16(d + "to"), true);
         },
         0, true, false},
        {"ShellMove moves the link to another file system",
         [&shm](const std::string& link, const std::string&) {
             return ShellMove(U16(link), U16(shm.Path() + "to"), false);
         },
         0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsShm && !shm.Usable()) {
            ADD_FAILURE() << "/dev/shm is missing or not a file system of its own";
            continue;
        }
        TempDir dir;
        ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
        WriteFileBytes(dir.Path() + "folder/inside.txt", "inside");
        const std::string link = dir.Path() + "link";
        ASSERT_EQ(symlink("folder", link.c_str()), 0);
        EXPECT_EQ(c.act(link, dir.Path()), c.expected);
        const std::string moved = (c.needsShm ? shm.Path() : dir.Path()) + "to";
        EXPECT_EQ(Exists(link), !c.linkMoved);
        if (c.linkMoved) {
            EXPECT_TRUE(S_ISLNK(Lstat(moved).st_mode));
            EXPECT_EQ(std::filesystem::read_symlink(moved).string(), "folder");
            std::filesystem::remove(moved);
        } else {
            EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
        }
        EXPECT_EQ(test::FolderNames(dir.Path() + "folder"), std::vector<std::string>{"inside.txt"});
    }
}

}  // namespace
}  // namespace skivora::platform
