/*
 * Turns lists of text lines into the bytes of a record file and back, and converts the single
 * fields in those lines. Writing escapes each text field with AppendEscapedField before the lines
 * go to RecordFileBytes. Reading runs the other way: ReadRecordLines hands out lines, SplitFields
 * cuts them at the tabs, and the field readers return nullopt for whatever does not fit. The
 * functions share no state.
 */
#include "engine/RecordText.h"

#include <algorithm>
#include <limits>

#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

char16_t HexDigit(unsigned value) {
    return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10);
}

// Lower case is read too, although HexDigit writes only upper case. The -1 marks a unit that is no
// digit.
int HexValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    return -1;
}

}  // namespace

// The lines are written as they are, so a line end inside one would split it on reading. Text
// fields must be escaped before they get here.
std::string RecordFileBytes(std::u16string_view header, const std::vector<std::u16string>& lines) {
    std::u16string text = u"\xFEFF";
    text += header;
    text += RecordLineEnd;
    for (const std::u16string& line : lines) {
        text += line;
        text += RecordLineEnd;
    }
    return platform::ToUtf16Le(text);
}

void ReadRecordLines(std::string_view bytes, std::u16string_view header, std::size_t maxBytes,
                     const std::function<bool(std::u16string_view)>& line) {
    const std::u16string text =
        platform::FromUtf16Le(bytes.substr(0, std::min(bytes.size(), maxBytes)));
    std::u16string_view rest = text;
    // The line end is part of the comparison, so a header ending in "1" does not match a file
    // whose header ends in "10".
    const std::u16string head = u"\xFEFF" + std::u16string(header) + std::u16string(RecordLineEnd);
    if (!rest.starts_with(head)) {
        return;
    }
    rest.remove_prefix(head.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find(RecordLineEnd);
        // The view handed to line points into text, so a callback must copy what it wants to keep
        // after this function returns.
        if (end == std::u16string_view::npos || !line(rest.substr(0, end))) {
            return;
        }
        rest.remove_prefix(end + RecordLineEnd.size());
    }
}

std::u16string BesideSettings(const std::u16string& settingsPath, std::u16string_view fileName) {
    const std::size_t slash = settingsPath.find_last_of(platform::PathDelimiter);
    if (slash == std::u16string::npos) {
        return {};
    }
    return settingsPath.substr(0, slash + 1) + std::u16string(fileName);
}

void AppendEscapedField(std::u16string& line, std::u16string_view text) {
    for (const char16_t unit : text) {
        // The percent sign is escaped as well, so that a name holding "%09" is not read back as a
        // tab. It becomes "%2509", while a real tab becomes "%09". Escaped units are at most 0x7F,
        // so two digits are enough.
        if (unit < 0x20 || unit == 0x7F || unit == u'%') {
            line += u'%';
            line += HexDigit(unit >> 4);
            line += HexDigit(unit & 0xF);
        } else {
            line += unit;
        }
    }
}

std::optional<std::u16string> UnescapedField(std::u16string_view field, std::size_t maxUnits) {
    std::u16string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Counts decoded units, so an escape counts as one. A text of exactly maxUnits still
        // passes.
        if (text.size() >= maxUnits) {
            return std::nullopt;
        }
        if (field[i] != u'%') {
            text += field[i];
            continue;
        }
        if (i + 2 >= field.size()) {
            return std::nullopt;
        }
        const int high = HexValue(field[i + 1]);
        const int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        text += static_cast<char16_t>(high * 16 + low);
        // Skips the two digits, and the loop's own step skips the percent sign. "%41" gives 4 * 16
        // + 1 = 65, an "A".
        i += 2;
    }
    return text;
}

std::optional<std::u16string> NameField(std::u16string_view field, std::size_t maxUnits) {
    auto name = UnescapedField(field, maxUnits);
    // Checked after unescaping, so a separator written as "%2F" is refused like a plain one.
    if (!name || name->empty() || *name == u"." || *name == u".." ||
        name->find_first_of(std::u16string{u'/', platform::PathDelimiter, u'\0'}) !=
            std::u16string::npos) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::uint64_t> NumberField(std::u16string_view field) {
    if (field.empty() || field.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char16_t unit : field) {
        if (unit < u'0' || unit > u'9') {
            return std::nullopt;
        }
        const std::uint64_t digit = unit - u'0';
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 gives exactly the maximum and passes, while a 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> SignedNumberField(std::u16string_view field) {
    const bool negative = field.starts_with(u'-');
    const auto magnitude = NumberField(negative ? field.substr(1) : field);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!magnitude || *magnitude > most + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // The lowest value has a magnitude one above the highest positive one, so it cannot be
        // cast first and then negated.
        return *magnitude == most + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(*magnitude);
    }
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::vector<std::u16string_view>> SplitFields(std::u16string_view line,
                                                            std::size_t count) {
    std::vector<std::u16string_view> fields;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t tab = line.find(u'\t');
        // A tab must be missing at the last field and only there. For a count of 2, "a" fails at
        // the first field and a line with two tabs fails at the second. The views returned point
        // into the caller's line.
        if ((tab == std::u16string_view::npos) != (i + 1 == count)) {
            return std::nullopt;
        }
        fields.push_back(line.substr(0, tab));
        line = tab == std::u16string_view::npos ? std::u16string_view() : line.substr(tab + 1);
    }
    return fields;
}

}  // namespace skivora
