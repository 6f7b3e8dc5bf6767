#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

using test::U16;

struct NativeCase {
    std::string bytes;
    std::u16string text;
};

TEST(TextTest, NativeNamesTravelBothWays) {
    const std::vector<NativeCase> cases = {
        {"", u""},
        {"plain.txt", u"plain.txt"},
        {"\xc3\xa4rger \xe2\x82\xac.txt", u"\u00e4rger \u20ac.txt"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xef\xbf\xbf", u"\uffff"},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        // Stray bytes travel one by one as U+DC80..U+DCFF.
        {"a\xff\xfe"
         "b",
         u"a\xdcff\xdcfe"
         u"b"},
        {"\xc3(", u"\xdcc3("},
        {"\xc0\xaf", u"\xdcc0\xdcaf"},                      // overlong '/'
        {"\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},            // overlong '/'
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // above U+10FFFF
        {"\xe2\x82", u"\xdce2\xdc82"},                      // cut short at the end
        {"\xe2\x82x", u"\xdce2\xdc82x"},                    // cut short before ASCII
        {"\x80", u"\xdc80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FromNative(c.bytes), c.text);
        EXPECT_EQ(ToNative(c.text), c.bytes);
    }
}

TEST(TextTest, SurrogatesWithoutAByteBehindThemStayDistinct) {
    // A high surrogate or a low one outside the escape range cannot come from a file
    // name; it must still give its own bytes so two such names never collide.
    const std::u16string high = u"a\xd800";
    const std::u16string low = u"a\xdc10";
    EXPECT_EQ(ToNative(high), "a\xed\xa0\x80");
    EXPECT_EQ(ToNative(low), "a\xed\xb0\x90");
    // A high surrogate and a low one form a pair even inside the escape range.
    EXPECT_EQ(ToNative(u"\xd83d\xdcff"), ToNative(u"\U0001F4FF"));
}

TEST(TextTest, InvalidNameOnDiskCanBeFoundAndOpenedAgain) {
    test::TempDir dir;
    const std::string name = "bad\xff\xc0\xaf\xed\xa0\x80name";
    test::WriteFileBytes(dir.Path() + name, "content");

    std::u16string listed;
    DIR* folder = opendir(dir.Path().c_str());
    ASSERT_NE(folder, nullptr);
    while (dirent* entry = readdir(folder)) {
        const std::string found = entry->d_name;
        if (found != "." && found != "..") {
            listed = FromNative(found);
        }
    }
    closedir(folder);

    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.find(u'\xfffd'), std::u16string::npos);
    const std::string path = ToNative(dir.Path16() + listed);
    EXPECT_EQ(path, dir.Path() + name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 7);
    close(fd);
    EXPECT_EQ(std::string(buffer), "content");
}

TEST(TextTest, LowerCaseMapsEachCharacterAndKeepsTheLength) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"", u""},
        {u"Hello World 123.TXT", u"hello world 123.txt"},
        {U16("ÄRGER.TXT"), U16("ärger.txt")},
        {U16("ΣΟΦΊΑ"), U16("σοφία")},      // no final-sigma context rules
        {u"\U00010400x", u"\U00010428x"},  // DESERET CAPITAL LONG I
        {u"\u0130", u"i"},                 // İ: the simple mapping only
        {u"\u2126", u"\u03c9"},            // OHM SIGN
        {u"\u1E9E", u"\u00df"},            // CAPITAL SHARP S
        {u"A\xdc80"
         u"B\xd800",
         u"a\xdc80"
         u"b\xd800"},  // lone surrogates pass
        {u"\xdbffZ", u"\xdbffz"},
    };
    for (const auto& [upper, lower] : cases) {
        SCOPED_TRACE(test::U8(upper));
        const std::u16string result = LowerCase(upper);
        EXPECT_EQ(result, lower);
        EXPECT_EQ(result.size(), upper.size());
    }
}

}  // namespace
}  // namespace skivora::platform
