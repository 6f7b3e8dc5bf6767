#pragma once

#include <windows.h>

#include <optional>

#include "settings/SortRules.h"

namespace skivora {

// The Sorting page's dialog for one rule, for Add and for Edit. OK keeps the dialog
// open, with the reason on it, while the rule could not be kept.
class TSortRuleForm {
public:
    // Shows the rule and waits for the user: the rule as typed after OK, nullopt after
    // Cancel, Escape or the close box.
    std::optional<SortRule> Ask(HWND owner, const SortRule& rule);

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void Start(HWND dialog);
    void OkClicked(HWND dialog);

    SortRule rule_;
};

}  // namespace skivora
