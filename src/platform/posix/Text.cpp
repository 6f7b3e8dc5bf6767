#include "platform/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace skivora::platform {

namespace {

constexpr UChar32 EscapeBase = 0xDC00;  // a stray byte b >= 0x80 travels as U+DC00 + b

bool IsEscapedByte(UChar32 unit) {
    return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF;
}

void AppendUtf16(std::u16string& out, UChar32 cp) {
    char16_t units[2];
    std::size_t length = 0;
    U16_APPEND_UNSAFE(units, length, cp);
    out.append(units, length);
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
    for (std::size_t i = 0; i < text.size();) {
        UChar32 cp;
        U16_NEXT(text.data(), i, text.size(), cp);
        if (IsEscapedByte(cp)) {
            out.push_back(static_cast<char>(cp - EscapeBase));
        } else {
            // The unchecked form also writes a lone surrogate, in its 3-byte form.
            char bytes[U8_MAX_LENGTH];
            std::size_t length = 0;
            U8_APPEND_UNSAFE(bytes, length, cp);
            out.append(bytes, length);
        }
    }
    return out;
}

// ICU's reader rejects overlong forms, encoded surrogates and values above U+10FFFF, so
// each byte of those is escaped on its own and comes back unchanged.
std::u16string FromNative(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        UChar32 cp;
        U8_NEXT(bytes.data(), i, bytes.size(), cp);
        if (cp >= 0) {
            AppendUtf16(out, cp);
        } else {
            out.push_back(
                static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[start])));
            i = start + 1;
        }
    }
    return out;
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        UChar32 cp;
        U16_NEXT(text.data(), i, text.size(), cp);
        // Lone surrogates are not letters; pass them through untouched.
        if (!U_IS_SURROGATE(cp)) {
            const UChar32 lower = u_tolower(cp);
            // A position in the lowered text must name the same character in the original.
            if (static_cast<std::size_t>(U16_LENGTH(lower)) == i - start) {
                cp = lower;
            }
        }
        AppendUtf16(out, cp);
    }
    return out;
}

}  // namespace skivora::platform
