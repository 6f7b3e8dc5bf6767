#include "platform/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace skivora::platform {

namespace {

constexpr char32_t EscapeBase = 0xDC00;  // a stray byte b >= 0x80 travels as U+DC00 + b

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool IsEscapedByte(char32_t unit) {
    return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF;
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

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when the lead byte
// does not start one. Overlong forms, encoded surrogates and values above U+10FFFF are
// rejected so that each of their bytes is escaped on its own and comes back unchanged.
std::size_t SequenceLength(std::string_view bytes, std::size_t i, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char lead = at(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (bytes.size() - i < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (at(k) & 0x3F);
    }
    return length;
}

}  // namespace

// Every byte string survives FromNative and then ToNative unchanged. The reverse trip
// is exact for every text except lone surrogates outside U+DC80..U+DCFF: those cannot
// come from a file name, so they are written in the 3-byte form UTF-8 would give them
// (as WTF-8 does), which keeps distinct names distinct on disk; reading such a name
// back yields three escaped bytes.
std::string ToNative(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else if (IsEscapedByte(unit)) {
            out.push_back(static_cast<char>(unit - EscapeBase));
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string FromNative(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        char32_t cp = byte;
        if (byte < 0x80) {
            out.push_back(static_cast<char16_t>(byte));
            ++i;
        } else if (std::size_t length = SequenceLength(bytes, i, cp)) {
            AppendUtf16(out, cp);
            i += length;
        } else {
            out.push_back(static_cast<char16_t>(EscapeBase + byte));
            ++i;
        }
    }
    return out;
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = text[i];
        std::size_t units = 1;
        if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        // Lone surrogates are not letters; pass them through untouched.
        if (units == 2 || !(IsHighSurrogate(cp) || IsLowSurrogate(cp))) {
            const char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
            // A position in the lowered text must name the same character in the original.
            if (static_cast<std::size_t>(U16_LENGTH(lower)) == units) {
                cp = lower;
            }
        }
        AppendUtf16(out, cp);
        i += units;
    }
    return out;
}

}  // namespace skivora::platform
