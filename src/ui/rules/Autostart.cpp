#include "ui/rules/Autostart.h"

namespace skivora {

namespace {

// An Exec argument in double quotes: inside them ", `, $ and \ take a backslash, and
// the file format then doubles every backslash again. A '%' is a field code unless
// doubled; line breaks and tabs take the format's escapes.
std::u16string QuotedExecArgument(std::u16string_view argument) {
    std::u16string quoted = u"\"";
    for (const char16_t c : argument) {
        switch (c) {
            case u'"':
            case u'`':
            case u'$':
                quoted += u"\\\\";
                quoted += c;
                break;
            case u'\\':
                quoted += u"\\\\\\\\";
                break;
            case u'%':
                quoted += u"%%";
                break;
            // A line break would end the line; the format's own escapes keep it.
            case u'\n':
                quoted += u"\\n";
                break;
            case u'\r':
                quoted += u"\\r";
                break;
            case u'\t':
                quoted += u"\\t";
                break;
            default:
                quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::u16string AutostartEntryText(std::u16string_view programPath) {
    std::u16string text =
        u"[Desktop Entry]\n"
        u"Type=Application\n"
        u"Name=Skivora\n"
        u"Comment=Moves new files from the Desktop into a folder\n"
        u"Exec=";
    text += QuotedExecArgument(programPath);
    text +=
        u"\n"
        u"Icon=skivora\n"
        u"Terminal=false\n"
        u"X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool AutostartIsOn(const std::optional<std::u16string>& entryText) {
    if (!entryText) {
        return false;
    }
    // Only the keys of the main group count; other groups (actions) may repeat them.
    bool inMainGroup = false;
    std::u16string_view rest = *entryText;
    while (!rest.empty()) {
        const auto end = rest.find(u'\n');
        const std::u16string_view line = Trimmed(rest.substr(0, end));
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (line.starts_with(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        const auto equals = line.find(u'=');
        if (!inMainGroup || equals == std::u16string_view::npos) {
            continue;
        }
        const std::u16string_view key = Trimmed(line.substr(0, equals));
        const std::u16string_view value = Trimmed(line.substr(equals + 1));
        if ((key == u"Hidden" && value == u"true") ||
            (key == u"X-GNOME-Autostart-enabled" && value == u"false")) {
            return false;
        }
    }
    return true;
}

}  // namespace skivora
