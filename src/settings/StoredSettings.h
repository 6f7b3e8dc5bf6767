#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/SortRules.h"

namespace skivora {

using WideStringList = std::vector<std::u16string>;

// The first-run exclusion lists. Functions rather than constants, as the extensions
// depend on the system the program runs on.
WideStringList FirstRunExcludedExt();
WideStringList FirstRunExcludedFiles();
// The list a file without an ExcludedFiles element has always been given, odd first
// pattern included, so that such files keep behaving as they did.
WideStringList MissingExcludedFiles();

// How Settings.xml keeps one setting, beyond its name and value.
struct SettingsElement {
    // A list: the element that holds each entry. A reader takes every child whatever
    // its name.
    const char16_t* Entry = nullptr;
    // A list: what a file without the element gives, when that is not the first-run list.
    WideStringList (*Missing)() = nullptr;
    // A folder: read back with a path delimiter at its end.
    bool Folder = false;
    // Left out of the file while off, or while a list is empty, so that a file without
    // it is still the first-run file and reads in versions that do not know it. Only for
    // a switch that is off, or a list that is empty, on the first run.
    bool OnlyWhenOn = false;
};

inline constexpr SettingsElement AlwaysWritten{};
inline constexpr SettingsElement WrittenWhenOn{.OnlyWhenOn = true};
inline constexpr SettingsElement FolderPath{.Folder = true};
// The sort rules: one Rule element each, its Patterns, Subfolder and ForFolders inside.
inline constexpr SettingsElement RulesWhenAny{.Entry = u"Rule", .OnlyWhenOn = true};
constexpr SettingsElement EntriesAs(const char16_t* entry, WideStringList (*missing)() = nullptr) {
    return {.Entry = entry, .Missing = missing};
}

// Every setting that Settings.xml keeps, each once, in the order the file holds them:
//     X(type, name, first-run value, element)
// The name is the field's and its element's in the file. A value that the file lacks or
// that cannot be read takes the first-run value, unless the element says otherwise. An
// empty destination stands for "none yet": the first run forms it from the documents
// folder. A setting added later is best WrittenWhenOn, so older versions still read the
// file.
// clang-format off
#define SKIVORA_STORED_SETTINGS(X)                                                           \
    X(std::u16string, DestinationFolder, {},                      FolderPath)                \
    X(bool,           MoveFolder,        false,                   AlwaysWritten)             \
    X(std::int32_t,   MoveFolderDelay,   3000,                    AlwaysWritten)             \
    X(WideStringList, AlternateFolders,  {},                      EntriesAs(u"AltFolder"))   \
    X(bool,           QuickNote,         false,                   AlwaysWritten)             \
    X(bool,           RenameFile,        true,                    AlwaysWritten)             \
    X(bool,           RenameFolder,      true,                    AlwaysWritten)             \
    X(bool,           MoveRenamed,       false,                   AlwaysWritten)             \
    X(bool,           ShowIcon,          true,                    AlwaysWritten)             \
    X(bool,           SaveNoteFiles,     false,                   AlwaysWritten)             \
    X(WideStringList, ExcludedExt,       FirstRunExcludedExt(),   EntriesAs(u"Ext"))         \
    X(WideStringList, ExcludedFiles,     FirstRunExcludedFiles(),                            \
      EntriesAs(u"File", MissingExcludedFiles))                                              \
    /* A desktop notification for each batch that moved anything. */                        \
    X(bool,           NotifyAfterMove,   false,                   WrittenWhenOn)             \
    /* The subfolders of the target by kind; a rule that is damaged is dropped alone. */    \
    X(SortRuleList,   SortRules,         {},                      RulesWhenAny)
// clang-format on

// The stored settings as one value: as constructed, the first-run settings.
struct StoredSettings {
#define SKIVORA_STORED_FIELD(type, name, firstRun, element) type name = firstRun;
    SKIVORA_STORED_SETTINGS(SKIVORA_STORED_FIELD)
#undef SKIVORA_STORED_FIELD

    bool operator==(const StoredSettings&) const = default;
};

}  // namespace skivora
