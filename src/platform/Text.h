#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skivora::platform {

// File names cross between UTF-16 and the file system's bytes without loss: a byte
// that is not part of valid UTF-8 travels as the lone surrogate U+DC80 + (byte - 0x80)
// and comes back as the very same byte.
std::string ToNative(std::u16string_view text);
std::u16string FromNative(std::string_view bytes);

// Simple case mapping, code point by code point, so the length is kept.
std::u16string LowerCase(std::u16string_view text);

// The form in which two names or paths are the same on this system: lower-cased where
// names ignore case (NamesIgnoreCase), as they are elsewhere.
std::u16string NameKey(std::u16string_view name);

// A signed 32-bit number in decimal without leading zeros, as every count, tick and
// error code in the program's texts is written.
std::u16string Decimal(std::int32_t value);

// Every file the program writes is UTF-16LE, whatever the machine's byte order.
std::string ToUtf16Le(std::u16string_view text);
// An odd last byte cannot form a unit and is left out.
std::u16string FromUtf16Le(std::string_view bytes);

}  // namespace skivora::platform
