/*
 * Makes text fit for the log and builds the path to which a clashing item is renamed. Printable
 * copies ordinary units as they are and writes the others as escapes, so its result may be longer
 * than its input. Nothing here keeps state between calls.
 */
#include "engine/ReportText.h"

#include <cstddef>
#include <string>

#include "log/Log.h"
#include "platform/System.h"

namespace skivora {

std::u16string Printable(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        // Editors also break lines at the C1 controls (NEL among them) and at the
        // Unicode line and paragraph separators.
        if ((unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029 ||
            IsLoneSurrogate(text, at)) {
            AppendEscapedUnit(out, unit);
            continue;
        }
        if (unit >= 0x20 && unit != 0x7F) {
            out.push_back(unit);
            continue;
        }
        switch (unit) {
            case u'\n':
                out += u"\\n";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\t':
                out += u"\\t";
                break;
            default: {
                static constexpr char16_t hex[] = u"0123456789ABCDEF";
                out += u"\\x";
                // Only 0x7F and units below 0x20 get here, so unit >> 4 is at most 7 and two
                // digits are enough: 0x1B is written \x1B.
                out.push_back(hex[unit >> 4]);
                out.push_back(hex[unit & 0xF]);
            }
        }
    }
    return out;
}

std::u16string JoinLines(const WideStringList& lines) {
    std::u16string text;
    for (const std::u16string& line : lines) {
        text += line;
        // The last line gets its break too; an empty list gives empty text.
        text += u"\r\n";
    }
    return text;
}

std::int32_t StoppedCode() {
    return platform::StoppedError;
}

std::u16string AsidePath(const std::u16string& folder, const std::u16string& name) {
    return AsidePath(folder, name, platform::TickCount());
}

// folder is joined as it is, so it must end in a delimiter: /t/, a.txt and 42 give
// /t/Rename42_a.txt.
std::u16string AsidePath(const std::u16string& folder, const std::u16string& name,
                         std::int32_t ticks) {
    return folder + u"Rename" + Decimal(ticks) + u"_" + name;
}

}  // namespace skivora
