#include "ui/rules/LogSearch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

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
// lowered code unit depends only on its own code point and whether it is half of a
// pair. The fold holds that mapping, taken from LowerCase itself, so the search cannot
// drift from what lowering the whole text gives.
class TBasicFold {
public:
    TBasicFold() {
        std::u16string units(0x10000, u'a');
        for (std::size_t unit = 0; unit < 0x10000; ++unit) {
            // Surrogates are not characters, and side by side they would form pairs.
            if (!IsHigh(static_cast<char16_t>(unit)) && !IsLow(static_cast<char16_t>(unit))) {
                units[unit] = static_cast<char16_t>(unit);
            }
        }
        const std::u16string lowered = platform::LowerCase(units);
        for (std::size_t unit = 0; unit < 0x10000; ++unit) {
            const auto u = static_cast<char16_t>(unit);
            // A lone surrogate is left as it is.
            table_[unit] = IsHigh(u) || IsLow(u) ? u : lowered[unit];
        }
    }

    char16_t operator[](char16_t unit) const { return table_[unit]; }

private:
    std::array<char16_t, 0x10000> table_{};
};

// The basic fold, plus the pairs of each block of 1024 code points, lowered when a
// search first meets one: most logs hold no pair at all. Any thread may search.
class TFold {
public:
    static const TFold& Get() {
        static const TFold fold;
        return fold;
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
    using Block = std::array<Units, 1024>;

    TFold() = default;

    const Units& Pair(char16_t high, char16_t low) const {
        const std::size_t index = high - 0xD800u;
        std::call_once(made_[index], [&] {
            std::u16string pairs;
            pairs.reserve(2 * 1024);
            for (char16_t second = 0xDC00; second <= 0xDFFF; ++second) {
                pairs.push_back(high);
                pairs.push_back(second);
            }
            const std::u16string lowered = platform::LowerCase(pairs);
            auto block = std::make_unique<Block>();
            for (std::size_t i = 0; i < 1024; ++i) {
                (*block)[i] = {lowered[2 * i], lowered[2 * i + 1]};
            }
            blocks_[index] = std::move(block);
        });
        return (*blocks_[index])[low - 0xDC00u];
    }

    TBasicFold basic_;
    mutable std::array<std::once_flag, 1024> made_;
    mutable std::array<std::unique_ptr<Block>, 1024> blocks_;
};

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
    const TFold& fold = TFold::Get();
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
