#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/SortRules.h"

namespace skivora {

// Shown above the list, so that a user who switches target folders knows where sorted
// items go.
inline constexpr std::u16string_view SortingPageNote =
    u"Items that match a rule go into its subfolder of the selected target folder; the "
    u"first matching rule wins; others go to the target folder itself.";

// A rule's row in the list: its patterns, an arrow and its subfolder, with folder rules
// marked, since the same patterns mean something else for folders.
std::u16string SortRuleCaption(const SortRule& rule);

// Why the rule dialog's OK keeps the dialog open: a plain sentence, or empty when the
// rule may be kept (SortRuleUsable).
std::u16string SortRuleRefusal(const SortRule& rule);

// Which of the page's buttons can act; Add and Add common rules always can.
struct SortRuleButtons {
    bool Edit = false;
    bool Remove = false;
    bool Up = false;
    bool Down = false;

    bool operator==(const SortRuleButtons&) const = default;
};

// The Sorting page's list of rules with its one selected row, as the user edits it.
// The settings change only through Save, which takes Rules().
class SortRulesPage {
public:
    explicit SortRulesPage(SortRuleList rules = {});

    const SortRuleList& Rules() const { return rules_; }
    // Shows the rules anew, with no row selected: the page as the settings fill it.
    void Reset(SortRuleList rules);

    // The row the list shows selected, if any; a row past the end selects none.
    std::optional<std::size_t> Selected() const { return selected_; }
    void Select(std::optional<std::size_t> row);

    SortRuleButtons Buttons() const;

    // Each of these returns whether the list changed; the selection follows the rule
    // acted on. Add and Replace take only a rule that SortRuleRefusal lets pass.
    bool Add(const SortRule& rule);
    bool ReplaceSelected(const SortRule& rule);
    // The row that takes the removed one's place is selected, else the new last row.
    bool RemoveSelected();
    bool MoveSelected(bool up);
    // Appends each common rule that the list does not hold exactly (patterns, subfolder
    // and kind), in their order, and selects none. Returns how many were added.
    std::size_t AddCommonRules();

private:
    SortRuleList rules_;
    std::optional<std::size_t> selected_;
};

}  // namespace skivora
