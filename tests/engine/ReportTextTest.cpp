/*
 * Checks that text from file names reaches the log as single, readable, well-formed UTF-16 lines.
 * Each case's bytes pass through FromNative and Printable, and the result is compared directly and
 * then written through a logger with a fixed clock. Expected lines are gathered in the same order
 * as the writes, so after the log is closed they can be matched by index. The raw file bytes then
 * go through iconv, which fails on a lone surrogate.
 */
#include "engine/ReportText.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace skivora {
namespace {

// As a strict reader of the log does: the whole text must convert, or the reader stops.
bool ConvertsStrictly(const std::string& utf16le) {
    const iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no UTF-16LE converter";
        return false;
    }
    std::string in = utf16le;
    // A two-byte unit needs at most three bytes in UTF-8, so a full buffer can't pass for
    // malformed input: 20 bytes in need at most 30, and 56 are there.
    std::string out(in.size() * 2 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t fromLeft = in.size(), toLeft = out.size();
    const bool whole =
        iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) && fromLeft == 0;
    iconv_close(cd);
    return whole;
}

// A name as it comes from the file system, in bytes, and its line in the log.
TEST(ReportTextTest, EveryNameIsLoggedAsOneReadableLine) {
    const struct {
        const char* title;
        // Some literals are split after a hex escape, because a following b would be read as one
        // more hex digit.
        std::string bytes;
        std::u16string logged;
    } cases[] = {
        {"plain", "report.txt", u"report.txt"},
        {"UTF-8 letters and an emoji", "\xC3\xA4\xE6\x96\x87\xF0\x9F\x98\x80",
         u"\u00E4\u6587\U0001F600"},
        {"line feed, carriage return and tab", "a\nb\rc\td", u"a\\nb\\rc\\td"},
        {"other C0 controls and DEL", "\x01\x1B\x7F", u"\\x01\\x1B\\x7F"},
        {"a backslash stays as it is", "a\\nb", u"a\\nb"},
        {"a byte that is not UTF-8", "caf\xE9.txt", u"caf\\xE9.txt"},
        {"bytes of a broken sequence", "\xE6\x96 \xFF\xFE\x80", u"\\xE6\\x96 \\xFF\\xFE\\x80"},
        {"an encoded surrogate is bytes", "\xED\xA0\x80", u"\\xED\\xA0\\x80"},
        {"next line, a C1 control",
         "a\xC2\x85"
         "b",
         u"a\\u0085b"},
        {"first and last C1 control", "\xC2\x80\xC2\x9F", u"\\u0080\\u009F"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         u"a\\u2028b\\u2029"},
        {"just outside the escaped ranges", "\x7E\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA",
         u"\x7E\u00A0\u2027\u202A"},
    };
    // The names must decode as UTF-8 even in the plain C locale.
    std::setlocale(LC_ALL, "C");
    test::TempDir dir;
    const std::string path = dir.Path() + "Log.txt";
    TLogger logger([] { return platform::LocalTime{2006, 12, 14, 17, 1, 2}; });
    logger.SetFileName(test::U16(path));
    logger.Open();
    ASSERT_TRUE(logger.IsOpen());
    std::vector<std::u16string> expected = {u"12/14/06 17:01:02-> Log started by: " +
                                            logger.UserName()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::u16string name = platform::FromNative(c.bytes);
        EXPECT_EQ(Printable(name), c.logged);
        logger.Add(u"File: " + Printable(name) + u" moved");
        expected.push_back(u"12/14/06 17:01:02-> File: " + c.logged + u" moved");
    }
    // A text that never went through Printable: the log still stays well-formed.
    logger.Add(u"raw \xDCE9 \xD800 \xDC00 \U0001F600 \xDE00\xD83D end");
    // The unit DCE9 comes out as the byte E9, while D800 and DC00 are spelled as units. DE00
    // before D83D is the wrong order for a pair, so both are escaped.
    expected.push_back(
        u"12/14/06 17:01:02-> raw \\xE9 \\uD800 \\uDC00 \U0001F600 \\uDE00\\uD83D end");
    logger.Close();
    const std::vector<std::u16string> lines = test::LogLines(path);
    // Stops the test before the loop could index past the lines read.
    ASSERT_GE(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared as units: a lone surrogate has no faithful form in UTF-8.
        EXPECT_TRUE(lines[i] == expected[i]) << "line " << i << ": " << test::U8(lines[i])
                                             << "\n  wanted: " << test::U8(expected[i]);
    }
    EXPECT_TRUE(ConvertsStrictly(test::ReadFileBytes(path)));
}

}  // namespace
}  // namespace skivora
