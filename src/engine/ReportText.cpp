#include "engine/ReportText.h"

#include <cerrno>
#include <string>

#include "platform/System.h"

namespace skivora {

std::u16string Printable(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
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
        text += u"\r\n";
    }
    return text;
}

std::int32_t StoppedCode() {
    return ECANCELED;
}

std::u16string AsidePath(const std::u16string& folder, const std::u16string& name) {
    return folder + u"Rename" + Decimal(platform::TickCount()) + u"_" + name;
}

}  // namespace skivora
