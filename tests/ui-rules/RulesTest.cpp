/*
 * Checks by table the rules that turn text into settings and back: the delay field into seconds, a
 * path into an autostart entry, an entry into on or off, arguments into a start request, and a
 * move into its notice line. Rows are literal values and failures carry the row's title. The tests
 * share no state and touch no files; paths and entries are only strings here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/System.h"
#include "ui/rules/Autostart.h"
#include "ui/rules/CommandLine.h"
#include "ui/rules/Delay.h"
#include "ui/rules/NoticeText.h"

namespace skivora {
namespace {

struct DelayCase {
    const char* title;
    std::u16string text;
    int seconds;
};

// Bad input gives a usable delay, not an error: what is not a whole number gives 1, as do zero and
// negatives, and anything above 1000 gives 1000. The twenty nines exceed even an unsigned 64-bit
// integer, so a plain conversion would overflow before the limit applied. U+0663 is a digit in
// Unicode, yet only ASCII digits count.
TEST(DelayRule, TextToSeconds) {
    const DelayCase cases[] = {
        {"a whole number", u"7", 7},
        {"empty", u"", 1},
        {"blanks only", u"  ", 1},
        {"blanks around", u" 12 ", 12},
        {"plus sign", u"+5", 5},
        {"zero", u"0", 1},
        {"leading zeros", u"007", 7},
        {"the maximum", u"1000", 1000},
        {"over the maximum", u"1001", 1000},
        {"far over, no overflow", u"99999999999999999999", 1000},
        {"negative", u"-3", 1},
        {"letters", u"x", 1},
        {"a fraction", u"2.5", 1},
        {"digits then letters", u"3s", 1},
        {"Arabic-Indic digits", u"\u0663", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DelaySecondsFromText(c.text), c.seconds) << c.title;
    }
}

struct ExecCase {
    const char* title;
    std::u16string path;
    // The complete line expected in the entry, without its line breaks.
    std::u16string execLine;
};

// Two layers of escaping are at work. Quoting the argument puts a backslash before a double quote,
// dollar, backtick or backslash; writing it as a desktop entry string then doubles each backslash.
// So one backslash in the path becomes two, then four. A line break is escaped only by the second
// layer, and a percent sign is doubled because a single one starts a field code.
TEST(AutostartRule, EntryQuotesAnyPath) {
    const ExecCase cases[] = {
        {"plain", u"/usr/bin/skivora", u"Exec=\"/usr/bin/skivora\""},
        {"blank", u"/opt/my apps/skivora", u"Exec=\"/opt/my apps/skivora\""},
        {"double quote", u"/a\"b/skivora", u"Exec=\"/a\\\\\"b/skivora\""},
        {"dollar and backtick", u"/a$b`c/s", u"Exec=\"/a\\\\$b\\\\`c/s\""},
        {"backslash", u"/a\\b/s", u"Exec=\"/a\\\\\\\\b/s\""},
        {"percent", u"/100%/s", u"Exec=\"/100%%/s\""},
        {"line break", u"/a\nb/s", u"Exec=\"/a\\nb/s\""},
        {"non-ASCII", u"/home/zoë/文件/s", u"Exec=\"/home/zoë/文件/s\""},
    };
    for (const auto& c : cases) {
        const std::u16string text = AutostartEntryText(c.path);
        EXPECT_TRUE(text.starts_with(u"[Desktop Entry]\nType=Application\n")) << c.title;
        // The line breaks on both sides make this match the whole line, so anything extra before
        // or after the quoted path fails.
        EXPECT_NE(text.find(u"\n" + c.execLine + u"\n"), std::u16string::npos) << c.title;
        // Ties the writer to the reader: an entry just written must read back as on.
        EXPECT_TRUE(AutostartIsOn(text)) << c.title;
        // One entry per line: the path cannot start a line of its own.
        EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 8) << c.title;
    }
}

struct StateCase {
    const char* title;
    // No value means there is no entry, which is off; an empty text is an entry that exists, which
    // is on.
    std::optional<std::u16string> entry;
    bool on;
};

// An entry that exists is on unless its [Desktop Entry] group says Hidden=true or
// X-GNOME-Autostart-enabled=false. Blanks around the equals sign and a CR at the line's end must
// not hide the switch, and the same key in another group does not count.
TEST(AutostartRule, StateFollowsTheEntry) {
    const StateCase cases[] = {
        {"no entry", std::nullopt, false},
        {"empty entry", u"", true},
        {"plain entry", u"[Desktop Entry]\nExec=skivora\n", true},
        {"hidden", u"[Desktop Entry]\nExec=skivora\nHidden=true\n", false},
        {"hidden with blanks and CR", u"[Desktop Entry]\r\nHidden = true\r\n", false},
        {"hidden false", u"[Desktop Entry]\nHidden=false\n", true},
        {"GNOME switch off", u"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME switch on", u"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"hidden in another group", u"[Desktop Entry]\nExec=s\n[Desktop Action x]\nHidden=true\n",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartIsOn(c.entry), c.on) << c.title;
    }
}

struct LineCase {
    const char* title;
    std::vector<std::string> args;
    StartAction action;
    int status;
    // Only the beginning is compared, so a row can leave out the version or the rest of the help.
    const char* textStart;
};

// The first argument decides: --help before --bogus is help with status 0, while --bogus before
// --help is a mistake with status 2.
TEST(CommandLineRule, Options) {
    const LineCase cases[] = {
        {"no arguments", {}, StartAction::Run, 0, ""},
        {"--help", {"--help"}, StartAction::Help, 0, "Usage: skivora [--help] [--version]\n"},
        {"-h", {"-h"}, StartAction::Help, 0, "Usage: skivora"},
        {"--version", {"--version"}, StartAction::Version, 0, "Skivora " SKIVORA_TEST_VERSION "\n"},
        {"-V", {"-V"}, StartAction::Version, 0, "Skivora "},
        {"help wins over what follows", {"--help", "--bogus"}, StartAction::Help, 0, "Usage:"},
        {"unknown option",
         {"--bogus"},
         StartAction::Mistake,
         2,
         "skivora: unknown option '--bogus'\nTry 'skivora --help' for more information.\n"},
        {"unknown short option", {"-x"}, StartAction::Mistake, 2, "skivora: unknown option '-x'"},
        {"a stray argument",
         {"file.txt"},
         StartAction::Mistake,
         2,
         "skivora: unexpected argument 'file.txt'"},
        {"mistake before help", {"--bogus", "--help"}, StartAction::Mistake, 2, "skivora: unknown"},
    };
    for (const auto& c : cases) {
        // The arguments come without the program's name, which is passed apart from them.
        const StartRequest request = ReadCommandLine("skivora", c.args);
        EXPECT_EQ(request.Action, c.action) << c.title;
        EXPECT_EQ(request.ExitStatus, c.status) << c.title;
        EXPECT_TRUE(request.Text.starts_with(c.textStart)) << c.title << ": " << request.Text;
    }
}

struct NoticeCase {
    const char* title;
    std::int32_t count;
    std::u16string target;
    std::u16string home;
    std::u16string text;
};

// A target below the home loses the home's part and its last delimiter:
// /home/alex/Documents/Skivora/ becomes Documents/Skivora. The home must match as a whole folder,
// so /home/alexander is not below /home/alex. The home itself and the root keep their full paths,
// since cutting them down would leave nothing to show. Only a count of 1 takes the singular.
TEST(NoticeRule, CountAndTargetRelativeToHome) {
    const NoticeCase cases[] = {
        {"one file", 1, u"/home/alex/Documents/Skivora/", u"/home/alex/",
         u"1 file moved to Documents/Skivora"},
        {"several files", 3, u"/home/alex/Documents/Skivora/", u"/home/alex/",
         u"3 files moved to Documents/Skivora"},
        {"none is plural", 0, u"/home/alex/Inbox/", u"/home/alex/", u"0 files moved to Inbox"},
        {"large count", 2147483647, u"/home/alex/x/", u"/home/alex/",
         u"2147483647 files moved to x"},
        {"target without delimiter", 2, u"/home/alex/Inbox", u"/home/alex/",
         u"2 files moved to Inbox"},
        {"home without delimiter", 2, u"/home/alex/Inbox/", u"/home/alex",
         u"2 files moved to Inbox"},
        {"home given twice a delimiter", 2, u"/home/alex/Inbox/", u"/home/alex//",
         u"2 files moved to Inbox"},
        {"outside the home", 1, u"/mnt/data/Inbox/", u"/home/alex/",
         u"1 file moved to /mnt/data/Inbox"},
        {"a sibling whose name starts like the home", 1, u"/home/alexander/Inbox/", u"/home/alex/",
         u"1 file moved to /home/alexander/Inbox"},
        {"the home itself", 1, u"/home/alex/", u"/home/alex/", u"1 file moved to /home/alex"},
        {"the root", 1, u"/", u"/home/alex/", u"1 file moved to /"},
        {"home unknown", 1, u"/home/alex/Inbox/", u"", u"1 file moved to /home/alex/Inbox"},
        {"home is the root", 1, u"/srv/Inbox/", u"/", u"1 file moved to srv/Inbox"},
        // One folder on Windows, two on Linux.
        {"case differs", 1, u"/home/Alex/Inbox/", u"/home/alex/",
         platform::NamesIgnoreCase ? u"1 file moved to Inbox"
                                   : u"1 file moved to /home/Alex/Inbox"},
        {"non-ASCII names", 4, u"/home/zo\u00eb/\u6587\u4ef6/", u"/home/zo\u00eb/",
         u"4 files moved to \u6587\u4ef6"},
    };
    // The paths above in this system's own delimiter.
    const auto native = [](std::u16string path) {
        std::replace(path.begin(), path.end(), u'/', platform::PathDelimiter);
        return path;
    };
    for (const auto& c : cases) {
        // The expected text can be converted like the paths because its only slashes belong to the
        // target.
        EXPECT_EQ(MoveNoticeText(c.count, native(c.target), native(c.home)), native(c.text))
            << c.title;
    }
}

}  // namespace
}  // namespace skivora
