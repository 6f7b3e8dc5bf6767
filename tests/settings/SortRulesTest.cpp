/*
 * Checks, by tables of cases, where SortMatcher sends a name and which rules SortRuleUsable
 * accepts. The first test builds a matcher from each case's rule list, asks it for a subfolder and
 * compares the answer as UTF-8. SortingSet supplies the shared list, while cases about a single
 * pattern detail bring their own. The second test checks single rules and then the built-in ones,
 * with some expectations that depend on the platform.
 */
#include "settings/SortRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace skivora {
namespace {

using test::U8;

// The common rules, a rule for reports before the one for documents, and one for
// folders: the set that the cases below are placed by.
SortRuleList SortingSet() {
    // Has to come first: report-2024.pdf then goes to Reports, while invoice.pdf falls through to
    // a common rule and lands in Documents.
    SortRuleList rules = {{u"report-*.pdf", u"Reports"}};
    for (const SortRule& rule : CommonSortRules()) {
        rules.push_back(rule);
    }
    // The true makes this a rule for folders. It holds two patterns split by a semicolon, and the
    // question mark takes exactly one character, so "project 7" fits and "project 10" does not.
    rules.push_back({u"Project ?; backup-*", u"Projects", true});
    return rules;
}

TEST(SortRulesTest, EachItemGoesToTheFirstRuleOfItsKindThatMatchesItsWholeName) {
    struct Case {
        const char* Title;
        SortRuleList Rules;
        std::u16string Name;
        bool Folder;
        std::u16string Subfolder;  // empty: the target itself
    };
    const SortRuleList set = SortingSet();
    // In the failed-try case, *ab*ab against aabxabab, the first star takes "a" and the second has
    // to grow to "xab" so that the last ab ends the name. Stopping at the nearest ab would leave
    // two characters over.
    const Case cases[] = {
        {"a picture", set, u"photo.jpg", false, u"Pictures"},
        {"letter case of the name", set, u"IMG_0001.HEIC", false, u"Pictures"},
        {"letter case of the pattern", set, u"setup.appimage", false, u"Installers"},
        {"a star inside the extension", set, u"backup.tar.gz", false, u"Archives"},
        {"the star needs its dot", set, u"backup.tar", false, u""},
        {"the whole name, not its start", set, u"photo.jpg.txt", false, u""},
        {"the whole name, not its end", set, u"photo.jpgx", false, u""},
        {"a star in the middle", set, u"report-2024.pdf", false, u"Reports"},
        {"the earlier rule wins", set, u"Report-.PDF", false, u"Reports"},
        {"a later rule when the first does not match", set, u"invoice.pdf", false, u"Documents"},
        {"no rule matches", set, u"notes.txt", false, u""},
        {"a folder is not sorted by file rules", set, u"photos.zip", true, u""},
        {"a folder rule with a question mark", set, u"project 7", true, u"Projects"},
        {"a question mark is one character", set, u"project 10", true, u""},
        {"a file is not sorted by folder rules", set, u"backup-monday", false, u""},
        {"a star may stand for nothing", {{u"a*b*c", u"X"}}, u"abc", false, u"X"},
        {"a star after a failed try", {{u"*ab*ab", u"X"}}, u"aabxabab", false, u"X"},
        {"only stars", {{u"**", u"X"}}, u"", false, u"X"},
        {"blanks and empty pieces between patterns", {{u" ;  *.b ;;", u"X"}}, u"a.b", false, u"X"},
        {"a damaged rule is passed over",
         {{u"*.jpg", u".."}, {u"*.jpg", u"Pictures"}},
         u"a.jpg",
         false,
         u"Pictures"},
        {"no rules", {}, u"a.jpg", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        const SortMatcher matcher(c.Rules);
        const std::u16string* subfolder = matcher.SubfolderFor(c.Name, c.Folder);
        // No match comes back as a null pointer, compared here as the empty string that stands for
        // the target itself.
        EXPECT_EQ(U8(subfolder != nullptr ? *subfolder : u""), U8(c.Subfolder));
    }
}

TEST(SortRulesTest, OnlyARuleThatStaysInsideTheTargetIsUsable) {
    struct Case {
        const char* Title;
        SortRule Rule;
        bool Usable;
    };
    // The length limit is tried on both sides: 255 characters pass, 256 do not. The name with a
    // null character is built with its length, 3, or it would end at the null.
    const Case cases[] = {
        {"a plain rule", {u"*.a", u"Stuff"}, true},
        {"a name of 255 characters", {u"*.a", std::u16string(255, u'n')}, true},
        {"no pattern", {u"", u"Stuff"}, false},
        {"only blanks and separators", {u" ; ;", u"Stuff"}, false},
        {"no subfolder", {u"*.a", u""}, false},
        {"a slash", {u"*.a", u"a/b"}, false},
        {"a backslash", {u"*.a", u"a\\b"}, false},
        {"the parent", {u"*.a", u".."}, false},
        {"the target itself", {u"*.a", u"."}, false},
        {"an absolute path", {u"*.a", u"/tmp"}, false},
        {"a drive path", {u"*.a", u"C:\\x"}, false},
        {"a null character", {u"*.a", std::u16string(u"a\0b", 3)}, false},
        {"over-long", {u"*.a", std::u16string(256, u'n')}, false},
        {"patterns beyond any list a user writes", {std::u16string(5000, u'*'), u"X"}, false},
#ifdef _WIN32
        {"a device name", {u"*.a", u"con.txt"}, false},
        {"a reserved character", {u"*.a", u"a:b"}, false},
        {"a trailing dot", {u"*.a", u"a."}, false},
        {"a numbered device name", {u"*.a", u"LPT1"}, false},
        {"not a device name", {u"*.a", u"COM10"}, true},
#else
        {"a colon is a name's own character", {u"*.a", u"a:b"}, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        EXPECT_EQ(SortRuleUsable(c.Rule), c.Usable);
    }
    // The matcher passes over damaged rules, so a bad built-in one would sort nothing without any
    // error.
    for (const SortRule& rule : CommonSortRules()) {
        EXPECT_TRUE(SortRuleUsable(rule)) << U8(rule.Subfolder);
    }
}

}  // namespace
}  // namespace skivora
