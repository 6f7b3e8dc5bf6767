/*
 * Runs the real program against a temporary home and judges it from outside, by its files, its log
 * and its exit status. Each test starts the program, waits for a sign that it is up, stops it with
 * SIGTERM and reads the log once it has ended.
 */
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace skivora::test {
namespace {

// The size check comes first: with a longer tail the unsigned subtraction would wrap, and compare
// would throw.
bool EndsWith(const std::u16string& text, std::u16string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
}

TEST(Startup, FirstRunCreatesItsFilesAndAStopEndsTheLogInOrder) {
    FakeHome home;
    const std::string appFolder = home.AppData() + "Skivora/";
    const std::string log = appFolder + "Log.txt";

    ChildProcess program(SKIVORA_BIN);
    ASSERT_TRUE(WaitUntil([&] {
        const auto lines = LogLines(log);
        return !lines.empty() && lines.back().find(u"-> Log started by: ") != std::u16string::npos;
    })) << "no start line in "
        << log;

    EXPECT_TRUE(Exists(appFolder + "Settings.xml"));
    EXPECT_TRUE(Exists(home.Documents() + "Skivora"));
    const std::string settings = ReadFileBytes(appFolder + "Settings.xml");
    // Stops the test here if the file is too short, since substr(2) below throws on fewer than two
    // bytes.
    ASSERT_GE(settings.size(), 2u);
    // FF FE is the byte order mark of UTF-16 little endian; the text is decoded from the third
    // byte on.
    EXPECT_EQ(settings.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(
        FromUtf16Le(settings.substr(2))
            .find(U16("<DestinationFolder>" + home.Documents() + "Skivora/</DestinationFolder>")),
        std::u16string::npos);

    program.Signal(SIGTERM);
    const auto status = program.Wait();
    ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
    // A program killed by the signal itself would fail WIFEXITED, so this also shows that SIGTERM
    // was handled.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const auto lines = LogLines(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(EndsWith(lines[lines.size() - 2], u"-> Log stopped"));
    EXPECT_EQ(lines.back(), u"===============================");
    // Nothing follows the rule: the file ends with its CR LF.
    const std::string bytes = ReadFileBytes(log);
    // In UTF-16, CR LF takes four bytes. The explicit length keeps the zero bytes, where a plain
    // literal would end after "\r".
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

TEST(Startup, WithoutAScreenQuickNoteBatchesMoveWithoutWaitingForADialog) {
    FakeHome home;
    // Set before the program starts, because a child process gets its environment at that moment.
    ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
        platform("QT_QPA_PLATFORM", std::nullopt);
    WriteProgramSettings(home,
                         "<MoveFolder>false</MoveFolder><QuickNote>true</QuickNote><ExcludedExt>"
                         "</ExcludedExt>");

    ChildProcess program(SKIVORA_BIN);
    // Nobody could answer a dialog here: the probe only arrives if none is asked for.
    EXPECT_TRUE(WaitUntilWatching(home));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Wait().has_value());
    for (const auto& line : LogLines(home.AppData() + "Skivora/Log.txt")) {
        EXPECT_EQ(line.find(u"User aborted operation."), std::u16string::npos);
    }
}

}  // namespace
}  // namespace skivora::test
