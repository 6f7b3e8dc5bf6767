#include "settings/Options.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace skivora {

namespace {

constexpr char16_t Delim = platform::PathDelimiter;
const std::u16string AppFolderName = u"Skivora";
// Far beyond any file the program writes (a few kilobytes, a few more per listed
// folder or pattern); anything larger is damaged, and reading it would only cost the
// start its memory.
constexpr std::size_t MaxSettingsBytes = 16 << 20;

// When the system cannot name a folder we still need somewhere writable that belongs
// to the user, so each fallback sits at its conventional place under the home folder
// (the temporary folder uses the per-user cache folder rather than inventing one).
std::u16string HomeFallback(std::initializer_list<std::u16string_view> parts) {
    std::u16string path = platform::HomePath();
    for (std::u16string_view part : parts) {
        path.append(part);
        path.push_back(Delim);
    }
    return path;
}

std::u16string FolderOr(platform::KnownFolder folder, const std::u16string& fallback) {
    if (auto path = platform::QueryFolder(folder)) {
        return *path;
    }
    return fallback;
}

// ---- writing ---------------------------------------------------------------------

void AppendEscaped(std::u16string& out, std::u16string_view text) {
    for (char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'\r':
                // A reader turns a raw carriage return into a line feed.
                out += u"&#13;";
                break;
            default:
                out.push_back(c);
        }
    }
}

class SettingsWriter {
public:
    void Line(std::u16string_view text) {
        text_.append(text);
        text_ += u"\r\n";
    }
    void Value(std::u16string_view name, std::u16string_view value) {
        text_ += u"\t<";
        text_.append(name);
        text_ += u">";
        AppendEscaped(text_, value);
        text_ += u"</";
        text_.append(name);
        text_ += u">\r\n";
    }
    void Bool(std::u16string_view name, bool value) { Value(name, value ? u"true" : u"false"); }
    void List(std::u16string_view name, std::u16string_view entryName,
              const WideStringList& entries) {
        text_ += u"\t<";
        text_.append(name);
        text_ += u">\r\n";
        for (const auto& entry : entries) {
            text_ += u"\t";
            Value(entryName, entry);
        }
        text_ += u"\t</";
        text_.append(name);
        text_ += u">\r\n";
    }

    void Rules(std::u16string_view name, std::u16string_view entryName, const SortRuleList& rules) {
        text_ += u"\t<";
        text_.append(name);
        text_ += u">\r\n";
        for (const SortRule& rule : rules) {
            text_ += u"\t\t<";
            text_.append(entryName);
            text_ += u">\r\n";
            text_ += u"\t\t";
            Value(u"Patterns", rule.Patterns);
            text_ += u"\t\t";
            Value(u"Subfolder", rule.Subfolder);
            text_ += u"\t\t";
            Bool(u"ForFolders", rule.Folders);
            text_ += u"\t\t</";
            text_.append(entryName);
            text_ += u">\r\n";
        }
        text_ += u"\t</";
        text_.append(name);
        text_ += u">\r\n";
    }

    // UTF-16LE behind its byte-order mark, whatever the machine's byte order.
    std::string Bytes() const { return "\xFF\xFE" + platform::ToUtf16Le(text_); }

private:
    std::u16string text_;
};

// One stored setting, as its element says; the overload follows the field's type.
void WriteSetting(SettingsWriter& out, std::u16string_view name, const SettingsElement&,
                  const std::u16string& value) {
    out.Value(name, value);
}
void WriteSetting(SettingsWriter& out, std::u16string_view name, const SettingsElement& element,
                  bool value) {
    if (value || !element.OnlyWhenOn) {
        out.Bool(name, value);
    }
}
void WriteSetting(SettingsWriter& out, std::u16string_view name, const SettingsElement&,
                  std::int32_t value) {
    out.Value(name, platform::Decimal(value));
}
void WriteSetting(SettingsWriter& out, std::u16string_view name, const SettingsElement& element,
                  const WideStringList& value) {
    out.List(name, element.Entry, value);
}
void WriteSetting(SettingsWriter& out, std::u16string_view name, const SettingsElement& element,
                  const SortRuleList& value) {
    if (!value.empty() || !element.OnlyWhenOn) {
        out.Rules(name, element.Entry, value);
    }
}

// ---- reading ---------------------------------------------------------------------

// pugixml works in UTF-8 and drops unpaired surrogates when it converts UTF-16 itself,
// but a folder name taken from the file system may carry one (an undecodable byte
// travels that way). The file-name codec turns such a unit back into its byte and
// reads it again unchanged, so the texts cross into pugixml and back without loss.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string littleEndian(bytes.substr(0, bytes.size() & ~std::size_t{1}));
    if (bigEndian) {
        for (std::size_t i = 0; i < littleEndian.size(); i += 2) {
            std::swap(littleEndian[i], littleEndian[i + 1]);
        }
    }
    return platform::ToNative(platform::FromUtf16Le(littleEndian));
}

// Valid UTF-8 never encodes a surrogate, so any unit of the byte range means a byte
// that was not UTF-8.
bool IsValidUtf8(std::string_view bytes) {
    const std::u16string text = platform::FromNative(bytes);
    return std::none_of(text.begin(), text.end(),
                        [](char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; });
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when an XML declaration at the start names UTF-8 as the encoding.
bool DeclaresUtf8(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") {
        return false;
    }
    const std::size_t end = bytes.find("?>");
    std::string declaration(bytes.substr(0, end));
    for (char& c : declaration) {
        c = AsciiLower(c);
    }
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) {
        return false;
    }
    at = declaration.find_first_of("'\"", at);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t close = declaration.find(declaration[at], at + 1);
    const std::string name = declaration.substr(at + 1, close - at - 1);
    return name == "utf-8" || name == "utf8";
}

// Byte-order marks decide first; UTF-16 goes through our own conversion so that no
// code unit is lost. A file without a mark is 8-bit: pugixml reads its declaration
// (and spots mark-less UTF-16), and bytes that cannot be UTF-8 and do not claim to be
// are taken as the single-byte "ANSI" code page. pugixml only offers Latin-1 for that,
// which matches Windows-1252 except for the rarely used 0x80-0x9F range.
pugi::xml_parse_result ParseSettings(pugi::xml_document& document, const std::string& bytes) {
    // Blanks that are an element's whole text are a value (an entry may be " ");
    // blanks between elements are only layout.
    constexpr unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
    auto startsWith = [&](std::string_view mark) { return bytes.starts_with(mark); };
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        const std::string utf8 =
            Utf16ToUtf8(std::string_view(bytes).substr(2), startsWith("\xFE\xFF"));
        return document.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    }
    if (startsWith("\xEF\xBB\xBF")) {
        return document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    }
    auto result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    if (result.encoding == pugi::encoding_utf8 && !IsValidUtf8(bytes) && !DeclaresUtf8(bytes)) {
        result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_latin1);
    }
    return result;
}

// How a walk goes on from the node it was just shown.
enum class Walk { Enter, Skip, Stop };

// Shows visit every node below top in document order, going into a node's children
// only when asked. The walk follows the tree's own links instead of recursing: a file
// may nest elements deeper than any stack, and a damaged file must still start the
// program. pugixml builds and frees the tree without recursion at any depth, so this
// walk is the only place where the depth could tell.
template <typename Visit>
void WalkBelow(const pugi::xml_node& top, Visit visit) {
    pugi::xml_node node = top.first_child();
    while (node) {
        const Walk step = visit(node);
        if (step == Walk::Stop) {
            return;
        }
        if (step == Walk::Enter && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling()) {
            node = node.parent();
        }
        if (node == top) {
            return;
        }
        node = node.next_sibling();
    }
}

// The DOM's notion of an element's text: all character data below it, in order.
std::u16string TextOf(const pugi::xml_node& element) {
    std::string utf8;
    WalkBelow(element, [&](const pugi::xml_node& node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            utf8 += node.value();
        }
        return node.type() == pugi::node_element ? Walk::Enter : Walk::Skip;
    });
    return platform::FromNative(utf8);
}

// Depth-first in document order; the first element whose name matches wins, however
// deep it sits.
pugi::xml_node FindElement(const pugi::xml_node& top, const std::u16string& lowerName) {
    pugi::xml_node found;
    WalkBelow(top, [&](const pugi::xml_node& node) {
        if (node.type() != pugi::node_element) {
            return Walk::Skip;
        }
        if (platform::LowerCase(platform::FromNative(node.name())) == lowerName) {
            found = node;
            return Walk::Stop;
        }
        return Walk::Enter;
    });
    return found;
}

// A rule's part: the first child element of the name, in any letter case.
pugi::xml_node PartOf(const pugi::xml_node& rule, const std::u16string& lowerName) {
    for (pugi::xml_node child : rule.children()) {
        if (child.type() == pugi::node_element &&
            platform::LowerCase(platform::FromNative(child.name())) == lowerName) {
            return child;
        }
    }
    return {};
}

std::optional<bool> ParseBool(std::u16string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    switch (text.front()) {
        case u'T':
        case u't':
        case u'Y':
        case u'y':
            return true;
        case u'F':
        case u'f':
        case u'N':
        case u'n':
            return false;
        default:
            return std::nullopt;
    }
}

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > std::int64_t{INT32_MAX} + 1) {
            return std::nullopt;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Reads each stored setting from the document's root, the overload following the
// field's type; a setting the file lacks or that cannot be read takes its fallback.
class SettingsReader {
public:
    explicit SettingsReader(const pugi::xml_node& root) : root_(root) {}

    void Read(std::u16string_view name, const SettingsElement& element, std::u16string& field,
              const std::u16string& fallback) const {
        if (pugi::xml_node found = Find(name)) {
            field = TextOf(found);
            if (element.Folder) {
                field = platform::WithTrailingDelimiter(std::move(field));
            }
        } else {
            field = fallback;
        }
    }
    // For booleans and the integer, a missing element and an unreadable one fall back
    // alike.
    void Read(std::u16string_view name, const SettingsElement&, bool& field, bool fallback) const {
        const pugi::xml_node found = Find(name);
        field = found ? ParseBool(TextOf(found)).value_or(fallback) : fallback;
    }
    void Read(std::u16string_view name, const SettingsElement&, std::int32_t& field,
              std::int32_t fallback) const {
        const pugi::xml_node found = Find(name);
        field = found ? ParseInt32(TextOf(found)).value_or(fallback) : fallback;
    }
    void Read(std::u16string_view name, const SettingsElement& element, WideStringList& field,
              const WideStringList& fallback) const {
        const pugi::xml_node found = Find(name);
        if (!found) {
            field = element.Missing != nullptr ? element.Missing() : fallback;
            return;
        }
        field.clear();
        for (pugi::xml_node child : found.children()) {
            if (child.type() == pugi::node_element) {
                field.push_back(TextOf(child));
            }
        }
    }

    // Each child is a rule whatever its name, as each child of a list is an entry. A rule
    // that lacks a part, or whose part cannot be read or could lead out of the target,
    // is left out and the others are kept.
    void Read(std::u16string_view name, const SettingsElement&, SortRuleList& field,
              const SortRuleList& fallback) const {
        const pugi::xml_node found = Find(name);
        if (!found) {
            field = fallback;
            return;
        }
        field.clear();
        for (pugi::xml_node child : found.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            const pugi::xml_node patterns = PartOf(child, u"patterns");
            const pugi::xml_node subfolder = PartOf(child, u"subfolder");
            const pugi::xml_node folders = PartOf(child, u"forfolders");
            if (!patterns || !subfolder) {
                continue;
            }
            SortRule rule{TextOf(patterns), TextOf(subfolder)};
            if (folders) {
                // A flag that cannot be read would turn a rule for folders into one for
                // files, or back: the rule is dropped instead.
                const std::optional<bool> flag = ParseBool(TextOf(folders));
                if (!flag) {
                    continue;
                }
                rule.Folders = *flag;
            }
            if (SortRuleUsable(rule)) {
                field.push_back(std::move(rule));
            }
        }
    }

private:
    pugi::xml_node Find(std::u16string_view name) const {
        return FindElement(root_, platform::LowerCase(name));
    }

    pugi::xml_node root_;
};

std::u16string DataFolder() {
    return FolderOr(platform::KnownFolder::LocalAppData, HomeFallback({u".local", u"share"}));
}

}  // namespace

TOptions::TOptions(TLogger::Clock clock) {
    TempFolder = platform::TempPath();
    if (TempFolder.empty()) {
        TempFolder = HomeFallback({u".cache"});
    }
    if (!platform::FolderExists(TempFolder)) {
        platform::CreateFolderTree(TempFolder);
    }
    AppDataFolder = DataFolder();

    if (platform::FileExists(SettingsPath())) {
        Load();
    } else {
        // A new account may not have its data folder yet; without it neither the
        // settings nor the log could ever be written.
        platform::CreateFolderTree(AppDataFolder + AppFolderName);
        SetFirstRunDefaults();
        DestinationFolder = FirstRunDestination();
        if (!platform::FolderExists(DestinationFolder)) {
            platform::CreateFolder(DestinationFolder);
        }
        Save();
    }

    DesktopFolder = FolderOr(platform::KnownFolder::Desktop, HomeFallback({u"Desktop"}));
    Paused = false;

    Logger = std::make_unique<TLogger>(std::move(clock));
    Logger->SetFileName(AppDataFolder + AppFolderName + Delim + u"Log.txt");
    Logger->Open();

    // The stored folder may have been deleted since the last run.
    if (!platform::FolderExists(DestinationFolder)) {
        platform::CreateFolderTree(DestinationFolder);
    }
    Publish();
}

TOptions::~TOptions() {
    AlternateFolders.clear();
    ExcludedExt.clear();
    ExcludedFiles.clear();
    SortRules.clear();
    Logger.reset();
}

std::u16string TOptions::ProgramFolder() {
    return DataFolder() + AppFolderName + Delim;
}

std::u16string TOptions::SettingsPath() const {
    return AppDataFolder + AppFolderName + Delim + u"Settings.xml";
}

// Leaves the destination empty: FirstRunDestination forms it.
void TOptions::SetFirstRunDefaults() {
    SetStored(StoredSettings{});
}

StoredSettings TOptions::Stored() const {
    StoredSettings stored;
#define SKIVORA_COPY_OUT(type, name, firstRun, element) stored.name = name;
    SKIVORA_STORED_SETTINGS(SKIVORA_COPY_OUT)
#undef SKIVORA_COPY_OUT
    return stored;
}

void TOptions::SetStored(const StoredSettings& stored) {
#define SKIVORA_COPY_IN(type, name, firstRun, element) name = stored.name;
    SKIVORA_STORED_SETTINGS(SKIVORA_COPY_IN)
#undef SKIVORA_COPY_IN
}

// Sets PersonalFolder as a side effect: a settings file that names its destination
// leaves it empty, because nothing else needs the documents folder.
std::u16string TOptions::FirstRunDestination() {
    if (auto documents = platform::QueryFolder(platform::KnownFolder::Documents)) {
        PersonalFolder = *documents;
        return PersonalFolder + AppFolderName + Delim;
    }
    return TempFolder;
}

bool TOptions::Save() {
    SettingsWriter out;
    out.Line(u"<Skivora>");
#define SKIVORA_WRITE_SETTING(type, name, firstRun, element) \
    WriteSetting(out, u"" #name, element, name);
    SKIVORA_STORED_SETTINGS(SKIVORA_WRITE_SETTING)
#undef SKIVORA_WRITE_SETTING
    out.Line(u"</Skivora>");
    // Truncating and rewriting in place would lose every setting if the write stopped
    // halfway; the replacement keeps the old file until the new one is complete.
    return platform::ReplaceFile(SettingsPath(), out.Bytes()) == 0;
}

// A damaged file must not stop the program: whatever cannot be read takes its first-run
// value, and nothing is written back, so the user's file stays as it was until the next
// deliberate save.
void TOptions::Load() {
    pugi::xml_document document;
    std::string bytes;
    pugi::xml_node root;
    if (platform::ReadWholeFile(SettingsPath(), bytes, MaxSettingsBytes) == 0 &&
        ParseSettings(document, bytes)) {
        root = document.document_element();
    }
    if (!root) {
        SetFirstRunDefaults();
        DestinationFolder = FirstRunDestination();
        return;
    }

    const SettingsReader reader(root);
    const StoredSettings firstRun;
#define SKIVORA_READ_SETTING(type, name, firstRunValue, element) \
    reader.Read(u"" #name, element, name, firstRun.name);
    SKIVORA_STORED_SETTINGS(SKIVORA_READ_SETTING)
#undef SKIVORA_READ_SETTING
    if (DestinationFolder.empty()) {
        DestinationFolder = FirstRunDestination();
    }
}

void TOptions::Publish() {
    auto settings = std::make_shared<TransferSettings>();
    settings->DesktopFolder = DesktopFolder;
#define SKIVORA_PUBLISH_SETTING(type, name, firstRun, element) settings->name = name;
    SKIVORA_STORED_SETTINGS(SKIVORA_PUBLISH_SETTING)
#undef SKIVORA_PUBLISH_SETTING
    std::lock_guard lock(snapshotLock_);
    snapshot_ = std::move(settings);
}

std::shared_ptr<const TransferSettings> TOptions::Snapshot() const {
    std::lock_guard lock(snapshotLock_);
    return snapshot_;
}

}  // namespace skivora
