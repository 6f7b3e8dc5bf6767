#include "platform/Transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Staging.h"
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

    pid_t Pid() const { return pid_; }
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

// A folder of count files called f<number>, each holding content(number).
void MakeFlatFolder(const std::string& folder, int count,
                    const std::function<std::string(int)>& content) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < count; ++i) {
        WriteFileBytes(folder + "/f" + std::to_string(i), content(i));
    }
}

// Reads size bytes from a pipe; false when its writer went or nothing came for a
// generous time.
bool ReadExactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) {
            return false;
        }
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A program that keeps working in a large folder while it moves to another file
// system: as soon as a copy has begun it opens a few of the folder's files, and once
// that attempt is over it appends a line to each and closes it. A file it opened must
// stay on the source side, even one the move could not hold a lease on; an attempt
// that gave way to it leaves the lines for the next one to take along. Every line
// appended is in the moved folder or in a file that was kept.
TEST(TransferTest, ShellMoveOfALargeFolderLosesNothingThatAWriterAppends) {
    // As the program does at its start: a broken lease signals its holder.
    PrepareProcess();
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    constexpr int Files = 5000, OpenedPerAttempt = 6, MaxAttempts = 30;
    const std::string tree = dir.Path() + "tree", to = shm.Path() + "tree";
    MakeFlatFolder(tree, Files, [](int i) { return "file " + std::to_string(i) + "\n"; });
    std::vector<std::string> paths;
    for (int i = 0; i < Files; ++i) {
        paths.push_back(tree + "/f" + std::to_string(i));
    }
    // The copy begins with its staging folder beside the target.
    Inotify starts(shm.Path(), IN_CREATE);
    ASSERT_TRUE(starts.Ok());
    int over[2], report[2];
    ASSERT_EQ(pipe2(over, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    struct Line {
        std::int32_t file, attempt;
    };
    Forked writer([&] {
        std::uint32_t pick = 2463534242u;
        for (std::int32_t attempt = 0;; ++attempt) {
            // Either the copy begins, or the attempt ends before any copy.
            pollfd ready[2] = {{starts.Fd(), POLLIN, 0}, {over[0], POLLIN, 0}};
            if (poll(ready, 2, 20000) <= 0) {
                return 1;
            }
            int fds[OpenedPerAttempt];
            Line lines[OpenedPerAttempt];
            for (int k = 0; k < OpenedPerAttempt; ++k) {
                fds[k] = -1;
                if ((ready[0].revents & POLLIN) != 0) {
                    pick ^= pick << 13;
                    pick ^= pick >> 17;
                    pick ^= pick << 5;
                    lines[k] = {static_cast<std::int32_t>(pick % Files), attempt};
                    // Gone already once the move is through: then nothing is written.
                    fds[k] = open(paths[static_cast<std::size_t>(lines[k].file)].c_str(),
                                  O_WRONLY | O_APPEND | O_CLOEXEC);
                }
            }
            if ((ready[0].revents & POLLIN) != 0) {
                alignas(inotify_event) char events[4096];
                if (read(starts.Fd(), events, sizeof events) <= 0) {
                    return 2;
                }
            }
            char end = 0;
            if (read(over[0], &end, 1) != 1) {
                return 3;
            }
            std::int32_t written = 0;
            Line done[OpenedPerAttempt];
            for (int k = 0; k < OpenedPerAttempt; ++k) {
                if (fds[k] < 0) {
                    continue;
                }
                char text[64];
                const int length = snprintf(text, sizeof text, "appended %d %d\n", lines[k].file,
                                            lines[k].attempt);
                if (write(fds[k], text, static_cast<std::size_t>(length)) == length) {
                    done[written++] = lines[k];
                }
                close(fds[k]);
            }
            if (write(report[1], &written, sizeof written) != sizeof written ||
                write(report[1], done, sizeof(Line) * static_cast<std::size_t>(written)) !=
                    static_cast<ssize_t>(sizeof(Line) * static_cast<std::size_t>(written))) {
                return 4;
            }
            if (end == 'e') {
                return 0;
            }
        }
    });
    close(over[0]);
    close(report[1]);

    ErrorCode result = -1, left = -1;
    std::vector<Line> lines;
    std::size_t heldNow = 0;
    int attempts = 0;
    for (int attempt = 0; result != 0 && attempt < MaxAttempts; ++attempt) {
        result = ShellMove(U16(tree), U16(to), false, &left);
        ++attempts;
        // In use: a program opened a file that the move held, and the move gave way.
        EXPECT_TRUE(result == 0 || result == EBUSY) << result;
        const char end = result == 0 || attempt + 1 == MaxAttempts ? 'e' : 'n';
        ASSERT_EQ(write(over[1], &end, 1), 1);
        std::int32_t count = 0;
        ASSERT_TRUE(ReadExactly(report[0], &count, sizeof count));
        std::vector<Line> more(static_cast<std::size_t>(count));
        ASSERT_TRUE(ReadExactly(report[0], more.data(), sizeof(Line) * more.size()));
        lines.insert(lines.end(), more.begin(), more.end());
        heldNow = more.size();
    }
    close(over[1]);
    close(report[0]);
    EXPECT_EQ(writer.Wait(), 0);
    ASSERT_EQ(result, 0);

    EXPECT_EQ(test::FolderNames(to).size(), static_cast<std::size_t>(Files))
        << "the moved folder is whole";
    std::size_t lost = 0;
    for (const Line& line : lines) {
        const std::string text =
            "appended " + std::to_string(line.file) + " " + std::to_string(line.attempt) + "\n";
        const std::string name = "/f" + std::to_string(line.file);
        if (ReadFileBytes(to + name).find(text) == std::string::npos &&
            (!Exists(tree + name) || ReadFileBytes(tree + name).find(text) == std::string::npos)) {
            ++lost;
        }
    }
    EXPECT_EQ(lost, 0u) << "of " << lines.size() << " lines appended";
    EXPECT_GT(heldNow, 0u) << "no file was held open across the move that went through";
    EXPECT_EQ(left, EBUSY) << "files open for writing stay, and the caller hears of it";
    std::cout << "[ measured ] " << Files << " files, " << attempts << " attempts, " << lines.size()
              << " lines appended, " << heldNow
              << " files open across the move that went through\n";
}

#if defined(__x86_64__)
constexpr std::uint32_t AuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t AuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t AuditArch = 0;
#endif

// Holds each removal (unlinkat) of a child process until the test lets it go, with the
// kernel's seccomp user notification: the test acts at an exact point of the child's
// work, just before its first removal inside a chosen folder, without any hook in the
// program.
class RemovalGate {
public:
    // In the child, before its work: from now on its removals wait for the parent.
    // Tells the parent through the pipe end report which descriptor to take over.
    static void Close(int report) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        int listener = -1;
        if (AuditArch != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
            listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        }
        if (write(report, &listener, sizeof listener) != sizeof listener) {
            _exit(99);
        }
    }

    // In the parent: false when the child could not close the gate (no seccomp here).
    bool Open(pid_t child, int report) {
        child_ = child;
        int number = -1;
        if (!ReadExactly(report, &number, sizeof number) || number < 0) {
            return false;
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        listener_ = pidfd_ < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd_, number, 0));
        return listener_ >= 0;
    }

    ~RemovalGate() {
        if (listener_ >= 0) {
            close(listener_);
        }
        if (pidfd_ >= 0) {
            close(pidfd_);
        }
    }

    // Lets the child's removals go until it ends; just before the first one inside
    // folder, act learns the name about to be removed. True when act was called.
    bool Serve(const struct stat& folder, const std::function<void(const std::string&)>& act) {
        bool acted = false;
        for (;;) {
            pollfd ready[2] = {{listener_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
            if (poll(ready, 2, 20000) <= 0) {
                return acted;
            }
            if ((ready[0].revents & POLLIN) == 0) {
                return acted;
            }
            seccomp_notif call{};
            if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
                continue;
            }
            struct stat at {};
            const std::string where = "/proc/" + std::to_string(child_) + "/fd/" +
                                      std::to_string(static_cast<int>(call.data.args[0]));
            if (!acted && stat(where.c_str(), &at) == 0 && SameItem(at, folder)) {
                acted = true;
                act(ChildText(call.data.args[1]));
            }
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }

private:
    static bool SameItem(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    std::string ChildText(std::uint64_t address) const {
        char text[4096] = {};
        const iovec local{text, sizeof text - 1};
        const iovec remote{reinterpret_cast<void*>(address), sizeof text - 1};
        process_vm_readv(child_, &local, 1, &remote, 1, 0);
        return text;
    }

    pid_t child_ = -1;
    int pidfd_ = -1;
    int listener_ = -1;
};

// Whatever another program does to a file after the move copied it and before the move
// removes it from the source side, nothing it wrote is lost: a file replaced, rewritten
// or still open for writing stays there (with what it holds now), and the caller hears
// that something stayed; a file left alone or only read is removed.
TEST(TransferTest, ShellMoveKeepsWhatChangedBetweenItsCopyAndItsRemoval) {
    PrepareProcess();
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    // What the source side must hold afterwards (nullopt: nothing), and a descriptor
    // the program writes "late" to once the move is over, or only closes.
    struct After {
        std::optional<std::string> expected;
        int fd = -1;
        bool write = false;
    };
    struct Case {
        const char* what;
        std::function<After(const std::string& path, const std::string& old)> act;
    };
    // Opening a file that the move holds a lease on would wait for the move, which
    // waits for this test: such an open fails at once instead (EWOULDBLOCK), and the
    // file counts as in use from then on.
    const std::vector<Case> cases = {
        {"left alone", [](const std::string&, const std::string&) { return After{}; }},
        {"a new file renamed over it",
         [](const std::string& path, const std::string&) {
             WriteFileBytes(path + ".new", "replaced");
             EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
             return After{"replaced"};
         }},
        {"removed and written anew",
         [](const std::string& path, const std::string&) {
             EXPECT_EQ(unlink(path.c_str()), 0);
             WriteFileBytes(path, "written anew");
             return After{"written anew"};
         }},
        {"rewritten in place to the same size",
         [](const std::string& path, const std::string& old) {
             const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
             if (fd < 0) {
                 EXPECT_EQ(errno, EWOULDBLOCK);
                 return After{old};
             }
             std::string now = old;
             now[0] = 'N';
             EXPECT_EQ(write(fd, now.data(), now.size()), static_cast<ssize_t>(now.size()));
             close(fd);
             return After{now};
         }},
        {"open for writing, written after the move",
         [](const std::string& path, const std::string& old) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
             if (fd < 0) {
                 EXPECT_EQ(errno, EWOULDBLOCK);
                 return After{old};
             }
             return After{old + "late", fd, true};
         }},
        {"open for reading only",
         [](const std::string& path, const std::string&) {
             return After{std::nullopt, open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
         }},
    };
    // More files than the move holds leases on at once, so that each case meets files
    // it holds and files it does not.
    constexpr int PerCase = 120;
    const int files = PerCase * static_cast<int>(cases.size());
    const std::string tree = dir.Path() + "tree", to = shm.Path() + "tree";
    const auto old = [](int i) { return "old " + std::to_string(i); };
    MakeFlatFolder(tree, files, old);
    const struct stat folder = Lstat(tree);

    int gate[2], result[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    const std::u16string from16 = U16(tree), to16 = U16(to);
    // This process has no other thread here, so the mover may use the library.
    Forked mover([&] {
        RemovalGate::Close(gate[1]);
        ErrorCode codes[2] = {-1, -1};
        codes[0] = ShellMove(from16, to16, false, &codes[1]);
        return write(result[1], codes, sizeof codes) == sizeof codes ? 0 : 1;
    });
    close(gate[1]);
    close(result[1]);
    RemovalGate removals;
    if (!removals.Open(mover.Pid(), gate[0])) {
        close(gate[0]);
        close(result[0]);
        GTEST_SKIP() << "seccomp user notification is not available here";
    }
    close(gate[0]);

    std::vector<After> after(static_cast<std::size_t>(files));
    std::vector<int> changed(cases.size(), 0);
    const bool acted = removals.Serve(folder, [&](const std::string& first) {
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i);
            // The removal already under way passed every look.
            if (name == first) {
                continue;
            }
            const std::size_t which = static_cast<std::size_t>(i) % cases.size();
            after[static_cast<std::size_t>(i)] = cases[which].act(tree + "/" + name, old(i));
            const After& now = after[static_cast<std::size_t>(i)];
            if (now.expected && *now.expected != old(i)) {
                ++changed[which];
            }
        }
    });
    ErrorCode codes[2] = {-1, -1};
    ASSERT_TRUE(ReadExactly(result[0], codes, sizeof codes));
    close(result[0]);
    EXPECT_EQ(mover.Wait(), 0);
    ASSERT_TRUE(acted) << "the move removed nothing inside the folder";
    for (After& each : after) {
        if (each.write) {
            EXPECT_EQ(write(each.fd, "late", 4), 4);
        }
        if (each.fd >= 0) {
            close(each.fd);
        }
    }

    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], EBUSY) << "what stayed is reported";
    std::cout << "[ measured ] " << files << " files; changed between copy and removal:";
    for (std::size_t c = 1; c + 1 < cases.size(); ++c) {
        EXPECT_GT(changed[c], 0) << cases[c].what << ": the case never met a file";
        std::cout << " " << changed[c] << " " << cases[c].what << ";";
    }
    std::cout << "\n";
    for (int i = 0; i < files; ++i) {
        const std::string name = "/f" + std::to_string(i);
        const After& each = after[static_cast<std::size_t>(i)];
        SCOPED_TRACE(std::string(cases[static_cast<std::size_t>(i) % cases.size()].what) + ": " +
                     name);
        EXPECT_EQ(ReadFileBytes(to + name), old(i)) << "the copy is the file as it was";
        if (each.expected) {
            EXPECT_EQ(ReadFileBytes(tree + name), *each.expected);
        } else {
            EXPECT_FALSE(Exists(tree + name));
        }
        if (HasFailure()) {
            return;
        }
    }
}

// A move under a file-size limit (ulimit -f) smaller than a file it copies fails as any
// failed copy does: the program goes on and hears EFBIG, the source stays whole, and
// nothing is left in the target.
TEST(TransferTest, AFileSizeLimitFailsTheCopyAndEndsNothing) {
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "/dev/shm is missing or not a file system of its own";
    }
    TempDir dir;
    using Move = std::function<ErrorCode(const std::string& from, const std::string& to)>;
    struct Case {
        const char* what;
        bool folder;
        bool toDisk;  // from the tmpfs to /tmp instead of the other way
        Move move;
        // Where the source is afterwards, relative to its folder.
        std::string stays;
    };
    const Move shellMove = [](const std::string& from, const std::string& to) {
        return ShellMove(U16(from), U16(to), false);
    };
    const Move parkAndMove = [](const std::string& from, const std::string& to) {
        bool parked = false;
        const std::string parking = from.substr(0, from.rfind('/') + 1) + "~dtrename1_item";
        const ErrorCode error = ParkAndMove(U16(from), U16(parking), U16(to), parked);
        // The folder is expected under its parking name afterwards.
        return parked ? error : 101;
    };
    const Move moveItem = [](const std::string& from, const std::string& to) {
        return MoveItem(U16(from), U16(to));
    };
    const std::vector<Case> cases = {
        {"a file to a tmpfs", false, false, moveItem, "item"},
        {"a folder holding one to a tmpfs", true, false, shellMove, "item"},
        {"a folder parked first, to a tmpfs", true, false, parkAndMove, "~dtrename1_item"},
        {"a file to a disk", false, true, moveItem, "item"},
        {"a folder holding one to a disk", true, true, shellMove, "item"},
    };
    std::string big(2 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 253);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir disk;
        const std::string source = (c.toDisk ? shm.Path() : disk.Path()) + "source/";
        const std::string target = (c.toDisk ? disk.Path() : shm.Path()) + "target/";
        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        const std::string from = source + "item", to = target + "item";
        const std::string file = c.folder ? "/big.bin" : "";
        if (c.folder) {
            ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
            WriteFileBytes(from + "/small.txt", "small");
        }
        WriteFileBytes(from + file, big);
        Forked mover([&] {
            // As the program would run under "prlimit --fsize=1000000".
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{1000000, 1000000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 100;
            }
            PrepareProcess();
            return static_cast<int>(c.move(from, to));
        });
        EXPECT_EQ(mover.Wait(), EFBIG) << "-1: the move ended by a signal";
        const std::string stays = source + c.stays;
        EXPECT_EQ(ReadFileBytes(stays + file), big);
        if (c.folder) {
            EXPECT_EQ(ReadFileBytes(stays + "/small.txt"), "small");
        }
        EXPECT_TRUE(test::FolderNames(target).empty()) << "no partial copy, no staging folder";
        std::filesystem::remove_all(shm.Path() + "source");
        std::filesystem::remove_all(shm.Path() + "target");
    }
}

}  // namespace
}  // namespace skivora::platform
