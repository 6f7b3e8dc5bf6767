#include "engine/FolderRecord.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

constexpr std::u16string_view FileName = u"Folders.txt";
constexpr std::u16string_view Header = u"Skivora unfinished folders 1";
constexpr std::u16string_view LineEnd = u"\r\n";
// Longer than any name a file system allows, escaped.
constexpr std::size_t MaxNameUnits = 1024;

std::u16string RecordPath(const std::u16string& settingsPath) {
    const std::size_t slash = settingsPath.find_last_of(platform::PathDelimiter);
    if (slash == std::u16string::npos) {
        return {};
    }
    return settingsPath.substr(0, slash + 1) + std::u16string(FileName);
}

char16_t HexDigit(unsigned value) {
    return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10);
}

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

void AppendEscaped(std::u16string& line, std::u16string_view name) {
    for (const char16_t unit : name) {
        if (unit < 0x20 || unit == 0x7F || unit == u'%') {
            line += u'%';
            line += HexDigit(unit >> 4);
            line += HexDigit(unit & 0xF);
        } else {
            line += unit;
        }
    }
}

std::u16string Line(const FolderRecord::Folder& folder) {
    std::u16string line = platform::FromNative(std::to_string(folder.Device));
    line += u'\t';
    line += platform::FromNative(std::to_string(folder.Identity));
    line += u'\t';
    AppendEscaped(line, folder.DesktopName);
    line += u'\t';
    AppendEscaped(line, folder.ParkingName);
    line += LineEnd;
    return line;
}

std::optional<std::uint64_t> ReadNumber(std::u16string_view field) {
    if (field.empty() || field.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char16_t unit : field) {
        if (unit < u'0' || unit > u'9') {
            return std::nullopt;
        }
        const std::uint64_t digit = unit - u'0';
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A single name in the Desktop folder, never a path that leads elsewhere.
std::optional<std::u16string> ReadName(std::u16string_view field) {
    std::u16string name;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != u'%') {
            name += field[i];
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
        name += static_cast<char16_t>(high * 16 + low);
        i += 2;
    }
    if (name.empty() || name.size() > MaxNameUnits || name == u"." || name == u".." ||
        name.find_first_of(std::u16string{u'/', platform::PathDelimiter, u'\0'}) !=
            std::u16string::npos) {
        return std::nullopt;
    }
    return name;
}

std::optional<FolderRecord::Folder> ReadLine(std::u16string_view line) {
    std::u16string_view fields[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t tab = line.find(u'\t');
        if ((tab == std::u16string_view::npos) != (i == 3)) {
            return std::nullopt;
        }
        fields[i] = line.substr(0, tab);
        line = tab == std::u16string_view::npos ? std::u16string_view() : line.substr(tab + 1);
    }
    const auto device = ReadNumber(fields[0]);
    const auto identity = ReadNumber(fields[1]);
    auto desktopName = ReadName(fields[2]);
    auto parkingName = ReadName(fields[3]);
    // Only a parking name of this program's own making is ever given back.
    if (!device || !identity || !desktopName || !parkingName ||
        !parkingName->starts_with(ParkingPrefix)) {
        return std::nullopt;
    }
    return FolderRecord::Folder{*device, *identity, std::move(*desktopName),
                                std::move(*parkingName)};
}

bool SameIdentity(const FolderRecord::Folder& a, const FolderRecord::Folder& b) {
    return a.Device == b.Device && a.Identity == b.Identity;
}

}  // namespace

FolderRecord::FolderRecord(const std::u16string& settingsPath) : path_(RecordPath(settingsPath)) {}

std::string FolderRecord::Encode(const std::vector<Folder>& folders) {
    std::u16string text = u"\xFEFF";
    text += Header;
    text += LineEnd;
    for (const Folder& folder : folders) {
        text += Line(folder);
    }
    return platform::ToUtf16Le(text);
}

std::vector<FolderRecord::Folder> FolderRecord::Decode(const std::string& bytes) {
    std::vector<Folder> folders;
    const std::u16string text =
        platform::FromUtf16Le(std::string_view(bytes).substr(0, std::min(bytes.size(), MaxBytes)));
    std::u16string_view rest = text;
    const std::u16string head = u"\xFEFF" + std::u16string(Header) + std::u16string(LineEnd);
    if (!rest.starts_with(head)) {
        return folders;
    }
    rest.remove_prefix(head.size());
    while (!rest.empty() && folders.size() < MaxFolders) {
        const std::size_t end = rest.find(LineEnd);
        // A last line without its end was cut short: it is not read.
        if (end == std::u16string_view::npos) {
            break;
        }
        if (auto folder = ReadLine(rest.substr(0, end))) {
            const bool known = std::any_of(folders.begin(), folders.end(), [&](const Folder& f) {
                return SameIdentity(f, *folder);
            });
            if (!known) {
                folders.push_back(std::move(*folder));
            }
        }
        rest.remove_prefix(end + LineEnd.size());
    }
    return folders;
}

std::vector<FolderRecord::Folder> FolderRecord::Load() {
    if (path_.empty()) {
        return {};
    }
    std::string bytes;
    if (platform::ReadWholeFile(path_, bytes, MaxBytes) != 0) {
        bytes.clear();
    }
    std::vector<Folder> folders = Decode(bytes);
    std::lock_guard guard(lock_);
    folders_ = folders;
    bytes_ = 0;
    for (const Folder& folder : folders_) {
        bytes_ += Line(folder).size() * 2;
    }
    return folders;
}

bool FolderRecord::Add(const Folder& folder) {
    if (path_.empty()) {
        return false;
    }
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        const std::size_t size = Line(folder).size() * 2;
        const auto found = std::find_if(folders_.begin(), folders_.end(),
                                        [&](const Folder& f) { return SameIdentity(f, folder); });
        if (found != folders_.end()) {
            bytes_ -= Line(*found).size() * 2;
            folders_.erase(found);
        }
        // The header and the byte-order mark fit in what the bound leaves over.
        if (folders_.size() >= MaxFolders || bytes_ + size > MaxBytes - 256) {
            return false;
        }
        folders_.push_back(folder);
        bytes_ += size;
        change = ++changes_;
    }
    return Write(change);
}

void FolderRecord::Remove(const Folder& folder) {
    if (path_.empty()) {
        return;
    }
    std::uint64_t change = 0;
    {
        std::lock_guard guard(lock_);
        const auto found = std::find(folders_.begin(), folders_.end(), folder);
        if (found == folders_.end()) {
            return;
        }
        bytes_ -= Line(*found).size() * 2;
        folders_.erase(found);
        change = ++changes_;
    }
    Write(change);
}

bool FolderRecord::Write(std::uint64_t change) {
    std::lock_guard writing(writeLock_);
    if (written_ >= change) {
        return !writeFailed_;
    }
    std::string bytes;
    std::uint64_t covered = 0;
    bool empty = false;
    {
        std::lock_guard guard(lock_);
        empty = folders_.empty();
        if (!empty) {
            bytes = Encode(folders_);
        }
        covered = changes_;
    }
    const platform::ErrorCode error =
        empty ? platform::RemoveFile(path_) : platform::ReplaceFile(path_, bytes);
    written_ = covered;
    writeFailed_ = error != 0;
    return error == 0;
}

}  // namespace skivora
