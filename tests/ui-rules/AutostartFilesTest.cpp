/*
 * Checks the autostart entry against real files and the running program's own path. Each file test
 * builds a fresh fake home, so the entry is written, read and removed there and not in the user's
 * real configuration. The first test compares bytes on disk with the text that went through the
 * platform calls, the second hands entries with awkward program paths to an outside validator, and
 * the third looks at the path of the test program itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Autostart.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "ui/rules/Autostart.h"

namespace skivora {
namespace {

struct FolderCase {
    const char* title;
    // XDG_CONFIG_HOME relative to the home, or nullopt to leave it unset; a value
    // that does not start with '/' is set as given.
    std::optional<std::string> config;
    bool relative;
    std::string expectedUnderHome;
};

// The steps in the loop build on each other: nothing there, written, overwritten, removed, gone
// again.
TEST(AutostartFiles, WrittenReadAndRemovedWhereTheDesktopLooks) {
    const FolderCase cases[] = {
        {"XDG_CONFIG_HOME honoured", "conf", false, "conf/autostart/"},
        {"XDG_CONFIG_HOME unset", std::nullopt, false, ".config/autostart/"},
        {"relative XDG_CONFIG_HOME ignored", "conf", true, ".config/autostart/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::FakeHome home;
        std::optional<std::string> value;
        if (c.config) {
            value = c.relative ? *c.config : home.Home() + *c.config;
        }
        // Made after the home, so it replaces the value the home has set and is undone before the
        // home puts back the outer one.
        test::ScopedEnv config("XDG_CONFIG_HOME", value);
        const std::string folder = home.Home() + c.expectedUnderHome;
        EXPECT_EQ(test::U8(platform::AutostartFolder()), folder);

        EXPECT_FALSE(platform::ReadAutostartEntry(u"skivora.desktop"));
        // Removing an entry that does not exist counts as success (0).
        EXPECT_EQ(platform::RemoveAutostartEntry(u"skivora.desktop"), 0);
        // The folder is made when missing, and the text arrives as UTF-8.
        ASSERT_EQ(platform::WriteAutostartEntry(u"skivora.desktop", u"[Desktop Entry]\nName=zoë\n"),
                  0);
        EXPECT_EQ(test::ReadFileBytes(folder + "skivora.desktop"),
                  "[Desktop Entry]\nName=zo\xc3\xab\n");
        EXPECT_EQ(platform::ReadAutostartEntry(u"skivora.desktop"),
                  std::u16string(u"[Desktop Entry]\nName=zoë\n"));
        // The second text is shorter than the first, so a write that left the old tail in place
        // would show in the comparison below.
        ASSERT_EQ(platform::WriteAutostartEntry(u"skivora.desktop", u"second"), 0);
        EXPECT_EQ(test::ReadFileBytes(folder + "skivora.desktop"), "second");
        EXPECT_EQ(platform::RemoveAutostartEntry(u"skivora.desktop"), 0);
        EXPECT_FALSE(test::Exists(folder + "skivora.desktop"));
        EXPECT_FALSE(platform::ReadAutostartEntry(u"skivora.desktop"));
    }
}

TEST(AutostartFiles, EntryValidatesAsADesktopEntry) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    }
    test::FakeHome home;
    // The second path holds characters with a meaning of their own in an Exec line: space, double
    // quote, dollar, percent and backslash.
    for (const std::u16string path : {u"/usr/bin/skivora", u"/opt/my \"apps\"/$HOME/100%/zoë\\s"}) {
        ASSERT_EQ(platform::WriteAutostartEntry(u"skivora.desktop", AutostartEntryText(path)), 0);
        const std::string file = test::U8(platform::AutostartFolder()) + "skivora.desktop";
        // The awkward characters are in the file's contents, not in its name, so plain single
        // quotes are enough for the shell.
        const std::string command = "desktop-file-validate '" + file + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << test::U8(path);
    }
}

TEST(AutostartFiles, ProgramPathIsThisProgram) {
    const std::u16string path = platform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), u'/');
    EXPECT_TRUE(path.ends_with(u"/ui_rules_tests"));
}

}  // namespace
}  // namespace skivora
