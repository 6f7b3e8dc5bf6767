#include "settings/SortRules.h"

#include <cstddef>

#include "platform/Files.h"
#include "platform/Text.h"

namespace skivora {

namespace {

// Longer than any list of patterns a user writes. Matching costs the product of the
// pattern's and the name's lengths, so a damaged file must not make it unbounded.
constexpr std::size_t MaxPatternsLength = 4096;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

SortRuleList CommonSortRules() {
    return {
        {u"*.jpg; *.jpeg; *.png; *.heic", u"Pictures"},
        {u"*.pdf; *.docx; *.odt", u"Documents"},
        {u"*.zip; *.7z; *.tar.*", u"Archives"},
        {u"*.deb; *.exe; *.msi; *.AppImage", u"Installers"},
    };
}

std::vector<std::u16string> SplitPatterns(std::u16string_view patterns) {
    std::vector<std::u16string> split;
    while (true) {
        const std::size_t end = patterns.find(u';');
        std::u16string_view piece = patterns.substr(0, end);
        while (!piece.empty() && IsBlank(piece.front())) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && IsBlank(piece.back())) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            split.emplace_back(piece);
        }
        if (end == std::u16string_view::npos) {
            return split;
        }
        patterns.remove_prefix(end + 1);
    }
}

bool SortRuleUsable(const SortRule& rule) {
    return rule.Patterns.size() <= MaxPatternsLength && !SplitPatterns(rule.Patterns).empty() &&
           platform::NameAllowed(rule.Subfolder);
}

// Each "*" is tried at the shortest run first, and a failure later goes back only to
// the last "*": a run left to an earlier one could not help, so the time stays within
// the product of the two lengths whatever the pattern.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

SortMatcher::SortMatcher(const SortRuleList& rules) {
    for (const SortRule& rule : rules) {
        if (!SortRuleUsable(rule)) {
            continue;
        }
        Rule compiled{{}, rule.Subfolder, rule.Folders};
        for (const std::u16string& pattern : SplitPatterns(rule.Patterns)) {
            Pattern lowered{platform::LowerCase(pattern), {}};
            const std::size_t star = lowered.Text.rfind(u'*');
            const std::u16string tail =
                star == std::u16string::npos ? lowered.Text : lowered.Text.substr(star + 1);
            if (tail.find(u'?') == std::u16string::npos) {
                lowered.Tail = tail;
            }
            compiled.Patterns.push_back(std::move(lowered));
        }
        rules_.push_back(std::move(compiled));
    }
}

const std::u16string* SortMatcher::SubfolderFor(std::u16string_view name, bool folder) const {
    if (!Sorts(folder)) {
        return nullptr;
    }
    const std::u16string key = platform::LowerCase(name);
    for (const Rule& rule : rules_) {
        if (rule.Folders != folder) {
            continue;
        }
        for (const Pattern& pattern : rule.Patterns) {
            if (key.ends_with(pattern.Tail) && WildcardMatch(pattern.Text, key)) {
                return &rule.Subfolder;
            }
        }
    }
    return nullptr;
}

bool SortMatcher::Sorts(bool folder) const {
    for (const Rule& rule : rules_) {
        if (rule.Folders == folder) {
            return true;
        }
    }
    return false;
}

}  // namespace skivora
