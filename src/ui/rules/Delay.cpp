/*
 * Turns typed text into a delay by trimming blanks, dropping one plus sign and counting digits,
 * with the minimum standing in for text that is no number.
 */
#include "ui/rules/Delay.h"

#include <algorithm>

namespace skivora {

int DelaySecondsFromText(std::u16string_view text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == u'+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return MinDelaySeconds;
    }
    // Counted without overflow: anything past the maximum stays at the maximum.
    long long value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return MinDelaySeconds;
        }
        // Capping at 1001 on each digit keeps long input from overflowing: 99999 goes 9, 99, 999,
        // 1001, 1001, and the final clamp gives 1000.
        value = std::min<long long>(value * 10 + (c - u'0'), MaxDelaySeconds + 1LL);
    }
    return static_cast<int>(std::clamp<long long>(value, MinDelaySeconds, MaxDelaySeconds));
}

}  // namespace skivora
