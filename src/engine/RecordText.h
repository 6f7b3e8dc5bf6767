#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skivora {

// The text of the small record files that the program keeps beside its settings file:
// one item a line, its fields separated by a tab. In a text field, "%" and every
// control character (tab and line ends among them) are written as "%" and two
// hexadecimal digits, so that any name fits one field of one line. Every reader takes
// a field as hostile: whatever it does not read exactly is refused.

// A record file is UTF-16LE with a byte-order mark and CR LF line ends, like every file
// the program writes; its first line names what it holds and the form's version.
inline constexpr std::u16string_view RecordLineEnd = u"\r\n";

// The file's bytes for its header and its lines, each line without its end.
std::string RecordFileBytes(std::u16string_view header, const std::vector<std::u16string>& lines);
// Hands each whole line after the header to line, up to the first maxBytes of the file,
// until line returns false. A file with another header has no lines; a last line without
// its end was cut short and is not handed on.
void ReadRecordLines(std::string_view bytes, std::u16string_view header, std::size_t maxBytes,
                     const std::function<bool(std::u16string_view)>& line);

// The file fileName in the folder of the settings file at settingsPath; empty when that
// path names no folder.
std::u16string BesideSettings(const std::u16string& settingsPath, std::u16string_view fileName);

// Appends text as one field.
void AppendEscapedField(std::u16string& line, std::u16string_view text);
// The text of a field, or nullopt for a broken escape or a text longer than maxUnits.
std::optional<std::u16string> UnescapedField(std::u16string_view field, std::size_t maxUnits);

// A field that is a single name in a folder, never a path that leads elsewhere.
std::optional<std::u16string> NameField(std::u16string_view field, std::size_t maxUnits);

// Unsigned and signed decimal numbers, without a sign for the unsigned, in range.
std::optional<std::uint64_t> NumberField(std::u16string_view field);
std::optional<std::int64_t> SignedNumberField(std::u16string_view field);

// The line's fields when it has exactly count of them.
std::optional<std::vector<std::u16string_view>> SplitFields(std::u16string_view line,
                                                            std::size_t count);

}  // namespace skivora
