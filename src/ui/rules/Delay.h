#pragma once

#include <string_view>

namespace skivora {

// The folder delay field edits whole seconds within this range.
inline constexpr int MinDelaySeconds = 1;
inline constexpr int MaxDelaySeconds = 1000;

// The seconds that the delay field's text stands for when it is saved: a whole number
// (digits only, an optional leading '+', blanks around it ignored) kept within the
// range, and 1 for any other text, the empty one included. The field then shows the
// value returned.
int DelaySecondsFromText(std::u16string_view text);

}  // namespace skivora
