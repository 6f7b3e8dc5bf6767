/*
 * Holds the log's case-blind search to a simple reference that lower-cases copies and uses the
 * standard string search. A table pins chosen answers for both, then one test compares the two
 * over every code point and another over random logs. Positions and lengths are in UTF-16 units
 * throughout, so a surrogate pair counts as two. The reference needs a selection that lies inside
 * the log, and the tests keep to that when they call it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"
#include "ui/rules/LogSearch.h"

namespace skivora {
namespace {

using test::U16;

// The search as the log page first did it: lower-case a copy of the searched part of
// the log, then find the lowered search text in it. The in-place search must give the
// same answer for every input.
std::optional<std::size_t> LoweredCopySearch(std::u16string_view log, std::u16string_view search,
                                             std::size_t s, std::size_t k, bool up) {
    // Positions found in lowered text are returned as positions in the log, which works because
    // lowering keeps the number of units.
    const std::u16string pattern = platform::LowerCase(search);
    const std::size_t n = pattern.size();
    // Without this the standard search would report an empty text as found at once.
    if (n == 0) {
        return std::nullopt;
    }
    const std::u16string text(log);
    if (up) {
        // The sizes are unsigned, so s - n below would wrap round to a huge number. With s = 2 and
        // n = 3 there is no room for a match anyway.
        if (n > s) {
            return std::nullopt;
        }
        // Cut first, lowered after: a surrogate pair split by the cut becomes a lone half, which
        // has no lower case. The match must end at or before s, so in "abcABC" with s = 6 and n =
        // 3 the last possible start is 3, which is the answer.
        const std::u16string before = platform::LowerCase(text.substr(0, s));
        const auto found = before.rfind(pattern, s - n);
        return found == std::u16string::npos ? std::nullopt : std::optional(found);
    }
    // Throws when s + k is past the end of the log. In "Alpha beta\r\nALPHA" with s = 0 and k = 5
    // the rest begins at the space, the match is at 7 in it, and 5 + 7 gives 12.
    const std::u16string after = platform::LowerCase(text.substr(s + k));
    const auto found = after.find(pattern);
    return found == std::u16string::npos ? std::nullopt : std::optional(s + k + found);
}

struct SearchCase {
    const char* title;
    std::u16string log;
    std::u16string search;
    // The selection: a search down begins at start + length, a search up ends at start.
    std::size_t start, length;
    bool up;
    std::optional<std::size_t> found;
};

TEST(LogSearchRule, FindsIgnoringCaseAsLowerCasingDoes) {
    // Units: a at 0, D801 at 1, DC00 at 2, b at 3. The small letter U+10428 is D801 DC28, so
    // lowering changes just the second unit.
    const std::u16string deseret = u"a\U00010400b";  // DESERET CAPITAL LONG I, a pair
    // In the cut-pair rows the search begins at unit 2, between the halves: DC00 stands alone
    // there and stays as it is, so DC00 is found and DC28 is not. From 0 the pair is whole and
    // DC28 is found at 2.
    const SearchCase cases[] = {
        {"down: other case", u"Alpha beta\r\nALPHA", u"alpha", 0, 5, false, 12},
        {"down: at the selection's end", u"xxAbc", u"ABC", 0, 2, false, 2},
        {"down: none after the last", u"abc abc", u"abc", 4, 3, false, std::nullopt},
        {"down: empty search text", u"abc", u"", 0, 0, false, std::nullopt},
        {"down: longer than the rest", u"abc", u"abcd", 0, 0, false, std::nullopt},
        {"up: ends at the selection's start", u"abcABC", u"abc", 6, 0, true, 3},
        {"up: overlaps the selection", u"abcab", u"bca", 3, 2, true, std::nullopt},
        {"up: longer than what precedes", u"abc", u"abc", 2, 0, true, std::nullopt},
        {"up: at the very start", u"Abc abc", u"ABC", 4, 0, true, 0},
        {"umlaut", U16("Datei ÄRGER.txt"), U16("ärger"), 0, 0, false, 6},
        {"umlaut, small finds capital", U16("ÄÖÜ"), U16("äöü"), 3, 0, true, 0},
        {"sigma finds capital sigma", U16("ΣΟΦΊΑ"), U16("σοφία"), 0, 0, false, 0},
        {"final sigma is its own letter", U16("ΟΔΟΣ"), U16("οδος"), 0, 0, false, std::nullopt},
        {"dotted capital I is i", u"\u0130stanbul", u"istanbul", 0, 0, false, 0},
        {"Kelvin sign is k", u"5 \u212A", u"k", 0, 0, false, 2},
        {"ohm sign is omega", u"\u2126", u"\u03A9", 0, 0, false, 0},
        {"sharp s stays one letter", u"STRASSE", U16("straße"), 0, 0, false, std::nullopt},
        {"Cyrillic", U16("ПРИВЕТ"), U16("привет"), 0, 0, false, 0},
        {"escape \\xNN, other case", u"name\\xFF.txt", u"\\XFF", 0, 0, false, 4},
        {"escape \\uXXXX, other case", u"name\\uD800.txt", u"\\ud800", 0, 0, false, 4},
        {"escape \\uXXXX, up", u"\\uDBFF \\udbff", u"\\UDBFF", 13, 0, true, 7},
        {"pair, other case", deseret, u"\U00010428", 0, 0, false, 1},
        {"pair, up", deseret, u"A\U00010428B", 4, 0, true, 0},
        {"lowered pair's second unit alone", deseret, u"\xDC28", 0, 0, false, 2},
        {"pair cut by the selection: its low half is lone", deseret, u"\xDC00", 2, 0, false, 2},
        {"pair cut by the selection: not lowered", deseret, u"\xDC28", 2, 0, false, std::nullopt},
        {"pair cut, up: its high half is lone", deseret, u"a\xD801", 2, 0, true, 0},
        {"lone low surrogate matches itself", u"x\xDC80y", u"X\xDC80Y", 0, 0, false, 0},
        {"lone high surrogate matches itself", u"x\xD800", u"\xD800", 2, 0, true, 1},
        {"selection past the end", u"abc", u"a", 9, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(FindInLog(c.log, c.search, c.start, c.length, c.up), c.found);
        // The reference throws for a selection past the end, so the last row (start 9 in 3 units)
        // goes to FindInLog alone.
        if (c.start + c.length <= c.log.size()) {
            EXPECT_EQ(LoweredCopySearch(c.log, c.search, c.start, c.length, c.up), c.found);
        }
    }
}

// Every code point, alone in the log: a search for each unit of its lowered form, and
// for each of its own units, ends where lower-casing a copy ends. So the in-place fold
// equals LowerCase for every code point the log can hold.
TEST(LogSearchRule, EveryCodePointFoldsAsLowerCase) {
    int checked = 0;
    // The range takes in D800 to DFFF, which go into the log as lone surrogates.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        std::u16string log;
        if (cp < 0x10000) {
            log.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give 0x3D and so D83D, its low ten
            // bits give 0x200 and so DE00.
            log.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            log.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        const std::u16string lowered = platform::LowerCase(log);
        std::vector<std::u16string> searches;
        for (std::size_t i = 0; i < log.size(); ++i) {
            searches.push_back(lowered.substr(i, 1));
            searches.push_back(log.substr(i, 1));
        }
        searches.push_back(lowered);
        for (const auto& search : searches) {
            for (const bool up : {false, true}) {
                // An empty selection at the near end lets either direction see the whole log.
                const std::size_t start = up ? log.size() : 0;
                const auto expected = LoweredCopySearch(log, search, start, 0, up);
                const auto found = FindInLog(log, search, start, 0, up);
                if (found != expected) {
                    ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp)
                                  << (up ? " up" : " down");
                    // Stops at the first difference, as a broken fold could otherwise report a
                    // flood of failures.
                    return;
                }
                ++checked;
            }
        }
    }
    // Each code point adds at least six checks, three searches in two directions, so this low
    // bound just proves that the loops ran.
    EXPECT_GT(checked, 0x110000 * 2);
}

// Random logs and search texts from the letters where case and pairs differ, with
// random selections: every answer equals lower-casing a copy.
TEST(LogSearchRule, RandomLogsAgreeWithLoweredCopies) {
    // Lone halves are listed beside whole pairs, so neighbours can join by chance: D801 followed
    // by DC28 becomes the small letter U+10428.
    const std::u16string letters[] = {
        u"a",      u"A",      u"\u00C4", u"\u00E4",     u"\u03A3",     u"\u03C3", u"\u03C2",
        u"\u0130", u"i",      u"I",      u"\u212A",     u"k",          u"\r\n",   u"\\x",
        u"\xD801", u"\xDC00", u"\xDC28", u"\U00010400", u"\U00010428",
    };
    // The fixed seed and plain remainders, not a library distribution, give the same rounds
    // everywhere, so a reported round number can be replayed.
    std::mt19937 random(20261216);
    const auto pick = [&](int count) {
        std::u16string text;
        for (int i = 0; i < count; ++i) {
            text += letters[random() % std::size(letters)];
        }
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::u16string log = pick(static_cast<int>(random() % 12));
        const std::u16string search = pick(1 + static_cast<int>(random() % 3));
        // The + 1 allows a start at the very end and avoids a remainder by zero for an empty log.
        // The length is then held to what is left, as the reference requires.
        const std::size_t start = random() % (log.size() + 1);
        const std::size_t length = random() % (log.size() - start + 1);
        const bool up = random() % 2 == 0;
        ASSERT_EQ(FindInLog(log, search, start, length, up),
                  LoweredCopySearch(log, search, start, length, up))
            << "round " << round;
    }
}

}  // namespace
}  // namespace skivora
