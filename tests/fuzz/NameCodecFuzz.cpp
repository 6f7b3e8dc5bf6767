// The file-name codec between the file system's bytes and UTF-16 (platform/Text.h).
// Every byte string must come back byte for byte, since a name that changes on the
// way is a file the program can no longer find. Text goes to bytes and back exactly
// when it is well-formed UTF-16; any text at all reaches a fixed point after one trip.
// The input is tried both as bytes and as UTF-16LE units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "name codec: %s\n", what);
    std::abort();
}

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool IsEscape(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

bool WellFormed(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            ++i;
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            return false;
        }
    }
    return true;
}

// What FromNative may give: well-formed text, plus lone escapes for stray bytes.
bool DecodedForm(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            ++i;
        } else if ((IsHigh(text[i]) || IsLow(text[i])) && !IsEscape(text[i])) {
            return false;
        }
    }
    return true;
}

void CheckBytes(std::string_view bytes) {
    using namespace skivora::platform;
    const std::u16string text = FromNative(bytes);
    if (!DecodedForm(text)) {
        Fail("bytes decoded to a lone surrogate outside the escape range");
    }
    if (ToNative(text) != bytes) {
        Fail("bytes -> UTF-16 -> bytes changed the bytes");
    }
}

void CheckText(std::u16string_view text) {
    using namespace skivora::platform;
    const std::string bytes = ToNative(text);
    const std::u16string back = FromNative(bytes);
    if (WellFormed(text) && back != text) {
        Fail("well-formed UTF-16 -> bytes -> UTF-16 changed the text");
    }
    if (ToNative(back) != bytes) {
        Fail("text -> bytes -> text -> bytes changed the bytes");
    }
    if (LowerCase(text).size() != text.size()) {
        Fail("LowerCase changed the length");
    }
    if (FromUtf16Le(ToUtf16Le(text)) != text) {
        Fail("UTF-16LE bytes did not give the text back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckBytes(bytes);
    CheckText(skivora::platform::FromUtf16Le(bytes));
    return 0;
}
