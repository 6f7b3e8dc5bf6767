/*
 * Rewrites line breaks as CR LF in two passes, one that measures and one that fills the caller's
 * buffer, and appends the open error to shown text.
 */
#include "ui/rules/LogView.h"

#include <algorithm>

namespace skivora {

std::size_t NormalizedLogLength(std::u16string_view text) {
    const std::size_t size = text.size();
    std::size_t added = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Only a lone CR or lone LF grows, by one unit: "a\nb\r\n" has 5 units and gives 6.
        if (text[i] == u'\r' && (i + 1 == size || text[i + 1] != u'\n')) {
            ++added;
        } else if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) {
            ++added;
        }
    }
    return size + added;
}

void NormalizeLogLineBreaks(std::u16string_view text, char16_t* out) {
    // Whole lines are copied at once: a log of a million lines is mostly text.
    const auto isBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
    auto next = text.begin();
    while (next != text.end()) {
        const auto lineEnd = std::find_if(next, text.end(), isBreak);
        out = std::copy(next, lineEnd, out);
        if (lineEnd == text.end()) {
            break;
        }
        *out++ = u'\r';
        *out++ = u'\n';
        next = lineEnd + 1;
        // The LF of a CR LF pair is skipped because its break is already written; LF followed by
        // CR stays two breaks, as in the count.
        if (*lineEnd == u'\r' && next != text.end() && *next == u'\n') {
            ++next;
        }
    }
}

std::u16string WithOpenLogError(std::u16string_view shown) {
    std::u16string text(shown);
    if (!text.empty() && !text.ends_with(u"\r\n")) {
        text += u"\r\n";
    }
    text += ErrorOpenLog;
    return text;
}

}  // namespace skivora
