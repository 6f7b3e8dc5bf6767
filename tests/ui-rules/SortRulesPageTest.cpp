/*
 * Drives the rules page as plain data, with no window. The editing tests build a page from a list,
 * select a row, make one change, then compare what the call returned with the list and the
 * selection it left. Positions are zero-based and optional, nullopt standing for no selection. The
 * later tests cover merging the common rules into a list, the check that turns a rule down with a
 * message, and the caption of a row.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/rules/SortRulesPage.h"

namespace skivora {
namespace {

// The three differ in pattern and subfolder, so a list's order can be read from its contents. C is
// also a folder rule, so a move or removal must carry that flag along.
const SortRule A{u"*.a", u"A"};
const SortRule B{u"*.b", u"B"};
const SortRule C{u"*.c", u"C", true};

struct ButtonsCase {
    const char* title;
    std::size_t rows;
    std::optional<std::size_t> selected;
    // The first two flags need a row that exists; the third also needs a row above it and the
    // fourth a row below. With 3 rows, row 0 gives true, true, false, true.
    SortRuleButtons buttons;
};

TEST(SortRulesPage, ButtonsFollowTheSelectedRow) {
    const ButtonsCase cases[] = {
        {"empty list", 0, std::nullopt, {false, false, false, false}},
        {"a row past the end of an empty list", 0, 0, {false, false, false, false}},
        {"no row selected", 3, std::nullopt, {false, false, false, false}},
        {"a row past the end", 3, 3, {false, false, false, false}},
        {"the only row", 1, 0, {true, true, false, false}},
        {"the first row", 3, 0, {true, true, false, true}},
        {"a middle row", 3, 1, {true, true, true, true}},
        {"the last row", 3, 2, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        SortRulesPage page(SortRuleList(c.rows, A));
        page.Select(c.selected);
        EXPECT_EQ(page.Buttons(), c.buttons) << c.title;
    }
}

enum class Act { Up, Down, Remove };

struct EditCase {
    const char* title;
    SortRuleList rules;
    std::optional<std::size_t> selected;
    Act act;
    bool changed;
    SortRuleList after;
    // A moved rule stays selected: B going up from 1 leaves 0. After a removal the position stays
    // if a row is still there, else it falls back to the new last row, as 2 becomes 1 when three
    // rows turn into two.
    std::optional<std::size_t> selectedAfter;
};

TEST(SortRulesPage, UpDownAndRemoveActOnTheSelectedRow) {
    const EditCase cases[] = {
        {"up from the middle", {A, B, C}, 1, Act::Up, true, {B, A, C}, 0},
        {"up from the top stays", {A, B, C}, 0, Act::Up, false, {A, B, C}, 0},
        {"down from the middle", {A, B, C}, 1, Act::Down, true, {A, C, B}, 2},
        {"down from the bottom stays", {A, B, C}, 2, Act::Down, false, {A, B, C}, 2},
        {"up with none selected", {A, B, C}, std::nullopt, Act::Up, false, {A, B, C}, std::nullopt},
        {"down with none selected", {A, B}, std::nullopt, Act::Down, false, {A, B}, std::nullopt},
        {"remove the first", {A, B, C}, 0, Act::Remove, true, {B, C}, 0},
        {"remove the last selects the new last", {A, B, C}, 2, Act::Remove, true, {A, B}, 1},
        {"remove the only one", {A}, 0, Act::Remove, true, {}, std::nullopt},
        {"remove with none selected",
         {A, B},
         std::nullopt,
         Act::Remove,
         false,
         {A, B},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SortRulesPage page(c.rules);
        page.Select(c.selected);
        const bool changed =
            c.act == Act::Remove ? page.RemoveSelected() : page.MoveSelected(c.act == Act::Up);
        EXPECT_EQ(changed, c.changed) << c.title;
        EXPECT_EQ(page.Rules(), c.after) << c.title;
        EXPECT_EQ(page.Selected(), c.selectedAfter) << c.title;
    }
}

TEST(SortRulesPage, CommonRulesAreAddedOnceAfterTheUsersOwn) {
    const SortRuleList common = CommonSortRules();
    // Stops the test on failure, since the lines below index common up to 3.
    ASSERT_EQ(common.size(), 4u);
    // Only an identical rule counts as present: the same patterns for folders, or into
    // another subfolder, are other rules.
    SortRule forFolders = common[0];
    forFolders.Folders = true;
    SortRule elsewhere = common[2];
    elsewhere.Subfolder = u"Packed";
    SortRulesPage page({A, common[1], forFolders, elsewhere});
    page.Select(0);

    // Just common[1] is already listed, so the other three are appended in their own order, which
    // makes 4 + 3 = 7 rows. A second call finds them present and adds none.
    EXPECT_EQ(page.AddCommonRules(), 3u);
    EXPECT_EQ(page.Rules(),
              SortRuleList({A, common[1], forFolders, elsewhere, common[0], common[2], common[3]}));
    // Adding drops the selection, although row 0 was selected before and still holds A.
    EXPECT_EQ(page.Selected(), std::nullopt);
    EXPECT_EQ(page.AddCommonRules(), 0u);
    EXPECT_EQ(page.Rules().size(), 7u);

    SortRulesPage empty;
    EXPECT_EQ(empty.AddCommonRules(), 4u);
    EXPECT_EQ(empty.Rules(), common);
}

struct RefusalCase {
    const char* title;
    SortRule rule;
    // A word of the message; empty: the rule is taken.
    std::u16string says;
};

TEST(SortRulesPage, DialogRefusesADamagedRuleAndSaysWhy) {
    const RefusalCase cases[] = {
        {"a usable rule", {u"*.jpg; *.png", u"Pictures"}, u""},
        {"a usable folder rule", {u"*.photos", u"Albums", true}, u""},
        {"no pattern", {u"", u"Pictures"}, u"at least one pattern"},
        {"only separators and blanks", {u" ; ;\t", u"Pictures"}, u"at least one pattern"},
        {"no subfolder", {u"*.jpg", u""}, u"subfolder must name one folder"},
        {"the target itself", {u"*.jpg", u"."}, u"subfolder must name one folder"},
        {"above the target", {u"*.jpg", u".."}, u"subfolder must name one folder"},
        {"two levels", {u"*.jpg", u"Pictures/2024"}, u"subfolder must name one folder"},
        {"a Windows path", {u"*.jpg", u"..\\Pictures"}, u"subfolder must name one folder"},
        {"patterns past any user's list", {std::u16string(5000, u'x'), u"X"}, u"too long"},
    };
    for (const auto& c : cases) {
        const std::u16string refusal = SortRuleRefusal(c.rule);
        // Tested apart, because find reports an empty word at position 0 of any message, so a
        // wrongly refused rule would pass the other check.
        if (c.says.empty()) {
            EXPECT_TRUE(refusal.empty()) << c.title;
        } else {
            EXPECT_NE(refusal.find(c.says), std::u16string::npos) << c.title;
        }
        // The page keeps only what the dialog lets pass, whichever way it comes.
        SortRulesPage page({A});
        page.Select(0);
        EXPECT_EQ(page.Add(c.rule), c.says.empty()) << c.title;
        // Selected anew so that row 0 is what gets replaced, wherever Add left the selection. A
        // rule that is taken leaves two rows with the rule in front; a refused one leaves the
        // single A.
        page.Select(0);
        EXPECT_EQ(page.ReplaceSelected(c.rule), c.says.empty()) << c.title;
        EXPECT_EQ(page.Rules().size(), c.says.empty() ? 2u : 1u) << c.title;
        EXPECT_EQ(page.Rules().front(), c.says.empty() ? c.rule : A) << c.title;
    }
}

// An arrow joins patterns and subfolder, and a folder rule is marked at the end. An ampersand
// stays single here.
TEST(SortRulesPage, RowCaptions) {
    const std::pair<SortRule, std::u16string> cases[] = {
        {{u"*.jpg; *.png", u"Pictures"}, u"*.jpg; *.png -> Pictures"},
        {{u"*.photos", u"Albums", true}, u"*.photos -> Albums (folders)"},
        {{u"a&b", u"x y"}, u"a&b -> x y"},
    };
    for (const auto& [rule, caption] : cases) {
        EXPECT_EQ(SortRuleCaption(rule), caption);
    }
}

}  // namespace
}  // namespace skivora
