#pragma once

// Resource numbers of the Sorting page's rule dialog (SortRule.rc). Test drivers find the
// controls by these numbers, so a number, once given, keeps its meaning.

#define IDD_SORT_RULE 400
#define IDC_RULE_PATTERNS_LABEL 401
#define IDC_RULE_PATTERNS 402
#define IDC_RULE_SUBFOLDER_LABEL 403
#define IDC_RULE_SUBFOLDER 404
#define IDC_RULE_FOLDERS 405
#define IDC_RULE_REFUSAL 406
