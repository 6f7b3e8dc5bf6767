#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skivora {

// One rule of sorting by kind: an item whose name matches one of the patterns goes into
// a subfolder of the target instead of the target itself.
struct SortRule {
    // Wildcards over the whole name ("*" any run of characters, "?" any one), as the user
    // writes them: separated by ";", the blanks around each one ignored. Letter case
    // counts as little as it does for the exclusion lists.
    std::u16string Patterns;
    // The name of one folder directly inside the target.
    std::u16string Subfolder;
    // A rule for folders, and for folders alone; every other rule is for files. A
    // folder's name seldom tells its kind ("photos.zip" may well be a folder), so a
    // folder is sorted only when a rule says it is meant.
    bool Folders = false;

    bool operator==(const SortRule&) const = default;
};

using SortRuleList = std::vector<SortRule>;

// Pictures, documents, archives and installers, for the settings page to offer in one
// step.
SortRuleList CommonSortRules();

// The rule's patterns, each without its surrounding blanks; empty ones are left out, so
// that a ";" typed at the end costs nothing.
std::vector<std::u16string> SplitPatterns(std::u16string_view patterns);

// Whether a rule may be kept: it has a pattern, and its subfolder can only name a folder
// directly inside the target (one level, not "." or "..", a name the system allows).
// Nothing else is ever used, so that no rule can send an item outside the target.
bool SortRuleUsable(const SortRule& rule);

// Whether the whole of name matches pattern, character for character as given.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// The usable rules, in their order, in the form in which names are compared with them:
// made once per batch rather than once per item.
class SortMatcher {
public:
    explicit SortMatcher(const SortRuleList& rules);

    // The subfolder of the first rule for the item's kind whose pattern matches the name;
    // nullptr: the item goes to the target itself.
    const std::u16string* SubfolderFor(std::u16string_view name, bool folder) const;
    // Whether any rule is for the kind, so that an item needs no look to be placed.
    bool Sorts(bool folder) const;

private:
    struct Pattern {
        std::u16string Text;
        // What follows the last "*" when it holds no "?": a name that does not end with
        // it cannot match, which a burst of names rules out at the cost of one compare.
        std::u16string Tail;
    };
    struct Rule {
        std::vector<Pattern> Patterns;
        std::u16string Subfolder;
        bool Folders = false;
    };
    std::vector<Rule> rules_;
};

}  // namespace skivora
