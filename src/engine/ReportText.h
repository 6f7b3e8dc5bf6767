#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "settings/Options.h"

namespace skivora {

using platform::Decimal;

// A name on Linux may hold line breaks and other control characters; a report line
// must stay one line, so they are written escaped: a line feed as \n, another control
// character as \xNN. What is a line break only to some readers (the C1 controls, U+2028
// and U+2029) is written as \uXXXX, and a byte that is not UTF-8 as \xNN, so the log
// stays well-formed UTF-16 (see AppendEscapedUnit).
std::u16string Printable(std::u16string_view text);

// Every line followed by CR LF, as one log entry's text.
std::u16string JoinLines(const WideStringList& lines);

// Where a clashing item in the target folder goes aside: "Rename", the tick count, "_"
// and the name, in the same folder.
std::u16string AsidePath(const std::u16string& folder, const std::u16string& name);
// The same for a given tick count.
std::u16string AsidePath(const std::u16string& folder, const std::u16string& name,
                         std::int32_t ticks);

// The error code for an item that the program's stop left where it was.
std::int32_t StoppedCode();

}  // namespace skivora
