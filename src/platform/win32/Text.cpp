#include "platform/Text.h"

#include <windows.h>

namespace skivora::platform {

namespace {

constexpr char32_t EscapeBase = 0xDC00;  // a stray byte b >= 0x80 travels as U+DC00 + b

bool IsSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The code point at i, or -1 for a byte that does not start a well-formed sequence:
// overlong forms, encoded surrogates and values above U+10FFFF are refused, as ICU's
// reader on Linux refuses them, so both systems escape the same bytes.
long NextUtf8(std::string_view bytes, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    if (i + length > bytes.size()) {
        return -1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || IsSurrogate(cp)) {
        return -1;
    }
    i += length;
    return static_cast<long>(cp);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One code point (one or two units) through the system's linguistic lower-casing; the
// unchanged text when the system refuses or the result's length differs.
std::u16string LowerOne(std::u16string_view units) {
    wchar_t lowered[8];
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING,
                      reinterpret_cast<const wchar_t*>(units.data()),
                      static_cast<int>(units.size()), lowered, 8, nullptr, nullptr, 0);
    if (length != static_cast<int>(units.size())) {
        return std::u16string(units);
    }
    return std::u16string(lowered, lowered + length);
}

}  // namespace

// The UTF-8 text of names and settings crosses without loss as on Linux, so the two
// systems share one escape for bytes that are not UTF-8.
std::string ToNative(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = text[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 &&
            text[i] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
        }
        if (cp >= EscapeBase + 0x80 && cp <= EscapeBase + 0xFF) {
            out.push_back(static_cast<char>(cp - EscapeBase));
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

std::u16string FromNative(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const long cp = NextUtf8(bytes, i);
        if (cp >= 0) {
            AppendUtf16(out, static_cast<char32_t>(cp));
        } else {
            out.push_back(
                static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[start])));
            i = start + 1;
        }
    }
    return out;
}

// LCMapStringEx with linguistic casing maps each character as ICU's simple case mapping
// does. The whole text goes in one call; only when a code point's length changed (or a
// lone surrogate is present, which the call may alter) is it mapped one code point at a
// time, so that a position in the result names the same character as in the original.
std::u16string LowerCase(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    bool simple = true;
    for (std::size_t i = 0; i < text.size() && simple; ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
            simple = false;
        }
    }
    if (simple) {
        std::u16string out(text.size(), u'\0');
        const int length =
            LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING,
                          reinterpret_cast<const wchar_t*>(text.data()),
                          static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(out.data()),
                          static_cast<int>(out.size()), nullptr, nullptr, 0);
        bool kept = length == static_cast<int>(text.size());
        for (std::size_t i = 0; kept && i < out.size(); ++i) {
            kept = !(out[i] >= 0xD800 && out[i] <= 0xDFFF);
        }
        if (kept) {
            return out;
        }
    }
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const std::size_t length = pair ? 2 : 1;
        const std::u16string_view units = text.substr(i, length);
        // Lone surrogates are not letters; pass them through untouched.
        out += (!pair && text[i] >= 0xD800 && text[i] <= 0xDFFF) ? std::u16string(units)
                                                                 : LowerOne(units);
        i += length;
    }
    return out;
}

}  // namespace skivora::platform
