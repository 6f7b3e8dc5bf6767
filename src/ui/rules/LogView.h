#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skivora {

inline constexpr std::u16string_view ErrorOpenLog = u"Error open log file";
inline constexpr std::u16string_view LogCleared = u"Log cleared";

// The log page shows every line break as CR LF, whatever the file holds (a lone CR, a
// lone LF, or CR LF), as the search counts positions in that text. The length first and
// then the text into the caller's buffer, so that a window toolkit's own string of a
// large log is filled in one pass, without a second copy.
std::size_t NormalizedLogLength(std::u16string_view text);
// Writes exactly NormalizedLogLength(text) units to out. A length equal to the text's
// means that the text is shown as it is.
void NormalizeLogLineBreaks(std::u16string_view text, char16_t* out);

// View log when the file cannot be read: what the box shows stays, and the error goes
// on a line of its own after it.
std::u16string WithOpenLogError(std::u16string_view shown);

}  // namespace skivora
