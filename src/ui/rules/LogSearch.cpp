#include "ui/rules/LogSearch.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace skivora {

namespace {

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// platform::LowerCase maps code point by code point and keeps every length, so one
// lowered code unit depends only on its own code point. The table holds that mapping
// for every code point, taken from LowerCase itself, so the search cannot drift from
// what lowering the whole text gives.
class TFold {
public:
    TFold() {
        std::u16string basic;
        basic.reserve(0x10000);
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            // Surrogates are not characters; next to each other they would form pairs.
            basic.push_back(IsHigh(static_cast<char16_t>(unit)) ||
                                    IsLow(static_cast<char16_t>(unit))
                                ? u'a'
                                : static_cast<char16_t>(unit));
        }
        const std::u16string lowered = platform::LowerCase(basic);
        for (std::size_t unit = 0; unit < 0x10000; ++unit) {
            const auto u = static_cast<char16_t>(unit);
            basic_[unit] = IsHigh(u) || IsLow(u) ? u : lowered[unit];
        }
        std::u16string pairs;
        pairs.reserve(2 * 0x100000);
        for (char32_t cp = 0x10000; cp <= 0x10FFFF; ++cp) {
            pairs.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            pairs.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        const std::u16string loweredPairs = platform::LowerCase(pairs);
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i] != loweredPairs[i] || pairs[i + 1] != loweredPairs[i + 1]) {
                supplementary_.push_back(
                    {Key(pairs[i], pairs[i + 1]), {loweredPairs[i], loweredPairs[i + 1]}});
            }
        }
    }

    // The unit at `at` of LowerCase(text).
    char16_t At(std::u16string_view text, std::size_t at) const {
        const char16_t unit = text[at];
        if (!IsHigh(unit) && !IsLow(unit)) {
            return basic_[unit];
        }
        if (IsHigh(unit) && at + 1 < text.size() && IsLow(text[at + 1])) {
            return Pair(unit, text[at + 1])[0];
        }
        if (IsLow(unit) && at > 0 && IsHigh(text[at - 1])) {
            return Pair(text[at - 1], unit)[1];
        }
        return unit;
    }

private:
    using Units = std::array<char16_t, 2>;

    static char32_t Key(char16_t high, char16_t low) {
        return (static_cast<char32_t>(high) << 16) | low;
    }

    Units Pair(char16_t high, char16_t low) const {
        const char32_t key = Key(high, low);
        const auto found = std::lower_bound(
            supplementary_.begin(), supplementary_.end(), key,
            [](const std::pair<char32_t, Units>& entry, char32_t k) { return entry.first < k; });
        if (found != supplementary_.end() && found->first == key) {
            return found->second;
        }
        return {high, low};
    }

    std::array<char16_t, 0x10000> basic_{};
    // Only the few pairs that lowering changes, sorted by pair.
    std::vector<std::pair<char32_t, Units>> supplementary_;
};

const TFold& Fold() {
    static const TFold fold;
    return fold;
}

bool MatchesAt(const TFold& fold, std::u16string_view text, std::size_t at,
               std::u16string_view pattern) {
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        if (fold.At(text, at + j) != pattern[j]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::size_t> FindInLog(std::u16string_view log, std::u16string_view searchText,
                                     std::size_t selectionStart, std::size_t selectionLength,
                                     bool up) {
    const std::u16string pattern = platform::LowerCase(searchText);
    const std::size_t n = pattern.size();
    if (n == 0 || selectionStart > log.size()) {
        return std::nullopt;
    }
    const TFold& fold = Fold();
    if (up) {
        if (n > selectionStart) {
            return std::nullopt;
        }
        // Lowered as the text before the selection alone, as the pairs show there.
        const std::u16string_view before = log.substr(0, selectionStart);
        for (std::size_t at = selectionStart - n + 1; at-- > 0;) {
            if (MatchesAt(fold, before, at, pattern)) {
                return at;
            }
        }
        return std::nullopt;
    }
    const std::size_t from = std::min(log.size(), selectionStart + selectionLength);
    const std::u16string_view after = log.substr(from);
    if (n > after.size()) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at + n <= after.size(); ++at) {
        if (MatchesAt(fold, after, at, pattern)) {
            return from + at;
        }
    }
    return std::nullopt;
}

}  // namespace skivora
