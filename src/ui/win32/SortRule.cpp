/*
 * Edits one sort rule in a modal dialog. The form object travels through the dialog's creation
 * parameter into its window data, so the static procedure can reach it. One rule_ member carries
 * the values in and out, and it changes only when a typed rule is accepted.
 */
#include "ui/win32/SortRule.h"

#include "SortRuleIds.h"
#include "ui/rules/SortRulesPage.h"
#include "ui/win32/Controls.h"

namespace skivora {

std::optional<SortRule> TSortRuleForm::Ask(HWND owner, const SortRule& rule) {
    rule_ = rule;
    const INT_PTR answer =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SORT_RULE), owner,
                        &DialogProc, reinterpret_cast<LPARAM>(this));
    // A dialog that could not be created returns 0 or -1, so it too ends as nullopt.
    if (answer != IDOK) {
        return std::nullopt;
    }
    return rule_;
}

INT_PTR CALLBACK TSortRuleForm::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        reinterpret_cast<TSortRuleForm*>(lParam)->Start(dialog);
        return TRUE;
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the pointer, so it can
    // still be null here.
    auto* form = reinterpret_cast<TSortRuleForm*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (form == nullptr || message != WM_COMMAND) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
            form->OkClicked(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

void TSortRuleForm::Start(HWND dialog) {
    SetDlgItemTextW(dialog, IDC_RULE_PATTERNS, Wide(rule_.Patterns));
    SetDlgItemTextW(dialog, IDC_RULE_SUBFOLDER, Wide(rule_.Subfolder));
    CheckDlgButton(dialog, IDC_RULE_FOLDERS, rule_.Folders ? BST_CHECKED : BST_UNCHECKED);
}

void TSortRuleForm::OkClicked(HWND dialog) {
    const SortRule typed{WindowText(GetDlgItem(dialog, IDC_RULE_PATTERNS)),
                         WindowText(GetDlgItem(dialog, IDC_RULE_SUBFOLDER)),
                         IsDlgButtonChecked(dialog, IDC_RULE_FOLDERS) == BST_CHECKED};
    // An empty refusal means the rule is accepted. Otherwise the dialog stays open with the typed
    // text in place, and rule_ keeps its old value.
    const std::u16string refusal = SortRuleRefusal(typed);
    if (!refusal.empty()) {
        SetDlgItemTextW(dialog, IDC_RULE_REFUSAL, Wide(refusal));
        return;
    }
    rule_ = typed;
    EndDialog(dialog, IDOK);
}

}  // namespace skivora
