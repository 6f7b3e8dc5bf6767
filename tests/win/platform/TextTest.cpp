/*
 * Checks the two text conversions in platform: lowering the case of UTF-16 text, and carrying byte
 * strings to UTF-16 and back without loss, even where they are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"

namespace skivora::test {
namespace {

// LCMapStringEx with linguistic casing against the simple case mapping that ICU gives
// the Linux build; a position in the result names the same character as before.
TEST(WinText, LowerCaseMapsAsOnLinux) {
    struct Case {
        const char* title;
        std::u16string text;
        std::u16string lowered;
    };
    // Each expected text has as many UTF-16 units as its input, which keeps positions valid. A
    // full mapping would turn U+0130 into two units, i and a combining dot, and a context-aware
    // one would end the Greek word with U+03C2.
    const Case cases[] = {
        {"ASCII", u"Report FINAL.TXT", u"report final.txt"},
        {"Latin-1", u"\u00c4\u00d6\u00dc\u00c9", u"\u00e4\u00f6\u00fc\u00e9"},
        {"Greek final sigma stays simple", u"\u03a3\u0391\u03a3", u"\u03c3\u03b1\u03c3"},
        {"Cyrillic", u"\u0414\u041e\u041a", u"\u0434\u043e\u043a"},
        {"dotted capital I", u"\u0130", u"i"},
        {"outside the BMP", u"\U00010400", u"\U00010428"},
        {"lone surrogates pass", std::u16string{u'A', char16_t(0xD800), u'B'},
         std::u16string{u'a', char16_t(0xD800), u'b'}},
        {"empty", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(platform::LowerCase(c.text), c.lowered);
    }
}

TEST(WinText, BytesThatAreNotUtf8CrossUnchanged) {
    const std::string names[] = {"plain",
                                 "caf\xc3\xa9",
                                 "stray \xff byte",
                                 "\xc0\xaf overlong",
                                 "\xed\xa0\x80 surrogate",
                                 "\xf0\x9f\x98\x80 emoji",
                                 "cut \xe2\x82"};
    for (const std::string& name : names) {
        EXPECT_EQ(platform::ToNative(platform::FromNative(name)), name);
    }
    // A byte that fits no valid sequence becomes a lone low surrogate, 0xDC00 plus its value, so
    // 0xFF gives 0xDCFF and can be turned back. A valid four-byte sequence becomes an ordinary
    // surrogate pair.
    EXPECT_EQ(platform::FromNative("\xff"), std::u16string(1, char16_t(0xDCFF)));
    EXPECT_EQ(platform::FromNative("\xf0\x9f\x98\x80"), u"\U0001F600");
}

}  // namespace
}  // namespace skivora::test
