// The parts of the text helpers that are the same on every system.
#include "platform/Text.h"

#include "platform/System.h"

namespace skivora::platform {

std::string ToUtf16Le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Shifts put the low byte first on any machine: U+20AC becomes AC 20.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string FromUtf16Le(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // Written as i + 1 because size() - 1 would wrap to a huge bound for empty input.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Where char is signed, a byte such as AC would widen to a negative number and set all the
        // high bits.
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    return text;
}

std::u16string NameKey(std::u16string_view name) {
    if constexpr (NamesIgnoreCase) {
        return LowerCase(name);
    } else {
        return std::u16string(name);
    }
}

std::u16string Decimal(std::int32_t value) {
    // Digits and the minus sign are ASCII, so widening each char is enough.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace skivora::platform
