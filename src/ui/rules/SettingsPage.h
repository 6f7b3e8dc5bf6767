#pragma once

#include <string>

#include "settings/Options.h"
#include "ui/rules/TargetFolders.h"

namespace skivora {

// The stored settings that the pages show as they are, page by page; the target folders
// and the delay are shown in forms of their own (Folders, DelayText).
// clang-format off
#define SKIVORA_PAGE_SETTINGS(X)                                       \
    /* "Files" */                                                      \
    X(ExcludedExt) X(ExcludedFiles) X(RenameFile) X(MoveRenamed)       \
    /* "Folders" */                                                    \
    X(MoveFolder) X(RenameFolder)                                      \
    /* "Miscellaneous" */                                              \
    X(QuickNote) X(SaveNoteFiles) X(ShowIcon) X(NotifyAfterMove)      \
    /* "Sorting" */                                                    \
    X(SortRules)
// clang-format on

// What the settings window's pages show of the settings, as plain values. The
// window fills its controls from it and hands it back on Save; the entry fields (the
// target folder to add, the search text, the two exclusion fields) are no settings. A
// page made afresh holds empty lists and every box off.
struct SettingsPage {
#define SKIVORA_PAGE_FIELD(name) decltype(StoredSettings::name) name{};
    SKIVORA_PAGE_SETTINGS(SKIVORA_PAGE_FIELD)
#undef SKIVORA_PAGE_FIELD
    // "Folders": the target folders, and the delay field's text in whole seconds.
    TargetFolderList Folders;
    std::u16string DelayText;
};

// The pages as the settings fill them when the window is made. A stored delay is shown
// in whole seconds within the field's range.
SettingsPage SettingsPageFromOptions(const TOptions& options);

// Save: every value of the pages goes into the settings, also that of a control that is
// greyed; the delay field's text is read as DelaySecondsFromText says, and the field
// then shows the seconds stored. The settings are published to the engine and written
// to the settings file; the pause is not touched. Returns whether the file was written.
bool SaveSettingsPage(SettingsPage& page, TOptions& options);

}  // namespace skivora
