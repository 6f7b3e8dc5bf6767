/*
 * Edits a list of sort rules and keeps one optional selected row in step with it. SortRuleRefusal
 * is the gate for rules that Add and ReplaceSelected take in, and Buttons holds the bounds that
 * MoveSelected relies on. Whenever a row is selected, its index is below the size of the list, so
 * each change to the list must also settle the selection.
 */
#include "ui/rules/SortRulesPage.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"

namespace skivora {

std::u16string SortRuleCaption(const SortRule& rule) {
    // An arrow of plain characters: Tahoma, the Windows page's font, has no arrow glyph.
    std::u16string caption = rule.Patterns + u" -> " + rule.Subfolder;
    if (rule.Folders) {
        caption += u" (folders)";
    }
    return caption;
}

// SortRuleUsable alone decides; the checks after it only pick the sentence that explains a
// refusal.
std::u16string SortRuleRefusal(const SortRule& rule) {
    if (SortRuleUsable(rule)) {
        return {};
    }
    if (SplitPatterns(rule.Patterns).empty()) {
        return u"Type at least one pattern, such as *.jpg; separate patterns with \";\".";
    }
    if (!platform::NameAllowed(rule.Subfolder)) {
        return u"The subfolder must name one folder directly inside the target folder: not "
               u"empty, not \".\" or \"..\", without \"/\" or \"\\\", and a name that this "
               u"system allows for a folder.";
    }
    // Reached by exclusion: there is a pattern and the subfolder's name is allowed, yet the rule
    // is not usable.
    return u"The patterns are too long.";
}

SortRulesPage::SortRulesPage(SortRuleList rules) : rules_(std::move(rules)) {}

void SortRulesPage::Reset(SortRuleList rules) {
    rules_ = std::move(rules);
    selected_.reset();
}

void SortRulesPage::Select(std::optional<std::size_t> row) {
    selected_ = row && *row < rules_.size() ? row : std::nullopt;
}

SortRuleButtons SortRulesPage::Buttons() const {
    if (!selected_) {
        return {};
    }
    // In a list of three, row 0 can only move down, row 2 only up; a single rule can do neither.
    return {true, true, *selected_ > 0, *selected_ + 1 < rules_.size()};
}

bool SortRulesPage::Add(const SortRule& rule) {
    if (!SortRuleRefusal(rule).empty()) {
        return false;
    }
    rules_.push_back(rule);
    selected_ = rules_.size() - 1;
    return true;
}

bool SortRulesPage::ReplaceSelected(const SortRule& rule) {
    // Replacing a rule with an equal one counts as no change and returns false.
    if (!selected_ || !SortRuleRefusal(rule).empty() || rules_[*selected_] == rule) {
        return false;
    }
    rules_[*selected_] = rule;
    return true;
}

bool SortRulesPage::RemoveSelected() {
    if (!selected_) {
        return false;
    }
    rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(*selected_));
    if (rules_.empty()) {
        selected_.reset();
    } else {
        // Removing row 2 of three leaves two rules, so the selection drops to row 1; removing row
        // 0 keeps row 0, now the next rule.
        selected_ = std::min(*selected_, rules_.size() - 1);
    }
    return true;
}

bool SortRulesPage::MoveSelected(bool up) {
    const SortRuleButtons buttons = Buttons();
    // Without a selection both flags are false, so past this point selected_ holds a value and the
    // neighbour exists.
    if (!(up ? buttons.Up : buttons.Down)) {
        return false;
    }
    const std::size_t other = up ? *selected_ - 1 : *selected_ + 1;
    std::swap(rules_[*selected_], rules_[other]);
    selected_ = other;
    return true;
}

std::size_t SortRulesPage::AddCommonRules() {
    std::size_t added = 0;
    for (const SortRule& rule : CommonSortRules()) {
        // The search covers rules appended in this same loop, and a second call adds nothing
        // unless rules were edited or removed in between.
        if (std::find(rules_.begin(), rules_.end(), rule) == rules_.end()) {
            rules_.push_back(rule);
            ++added;
        }
    }
    // Cleared even when nothing was added.
    selected_.reset();
    return added;
}

}  // namespace skivora
