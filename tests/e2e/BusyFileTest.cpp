#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace skivora::test {
namespace {

std::size_t CountLines(const std::string& log, std::u16string_view text) {
    std::size_t count = 0;
    for (const auto& line : LogLines(log)) {
        count += line.find(text) != std::u16string::npos;
    }
    return count;
}

// Waits until somebody opens the file: the program's look at whether it is in use.
bool WaitForAnOpen(const std::string& path) {
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool opened = false;
    if (inotify_add_watch(fd, path.c_str(), IN_OPEN) >= 0) {
        pollfd ready{fd, POLLIN, 0};
        opened = poll(&ready, 1, 20000) == 1;
    }
    close(fd);
    return opened;
}

// A recording that is still written when its settle period ends stays on the Desktop
// without a word, and moves, whole and once, as soon as its writer closes it.
TEST(BusyFile, MovesOnceItsWriterClosesIt) {
    FakeHome home;
    const std::string log = home.AppData() + "Skivora/Log.txt";
    const std::string target = home.Documents() + "Skivora/";
    ChildProcess program(SKIVORA_BIN);
    ASSERT_TRUE(WaitUntilWatching(home));

    const std::string path = home.Desktop() + "recording.wav";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "take one", 8), 8);
    // Once the program has looked, the file was due and found in use.
    ASSERT_TRUE(WaitForAnOpen(path));
    EXPECT_TRUE(Exists(path));
    ASSERT_EQ(write(fd, ", take two", 10), 10);
    close(fd);

    ASSERT_TRUE(WaitUntil([&] { return Exists(target + "recording.wav"); }));
    EXPECT_EQ(ReadFileBytes(target + "recording.wav"), "take one, take two");
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Wait().has_value());
    EXPECT_EQ(CountLines(log, u"File: recording.wav moved"), 1u);
    EXPECT_EQ(CountLines(log, u"not moved"), 0u);
}

}  // namespace
}  // namespace skivora::test
