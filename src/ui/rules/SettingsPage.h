#pragma once

#include <string>

#include "settings/Options.h"
#include "ui/rules/TargetFolders.h"

namespace skivora {

// What the settings window's three pages show of the settings, as plain values. The
// window fills its controls from it and hands it back on Save; the entry fields (the
// target folder to add, the search text, the two exclusion fields) are no settings.
struct SettingsPage {
    // "Files"
    WideStringList ExcludedExt;
    WideStringList ExcludedFiles;
    bool RenameFile = false;
    bool MoveRenamed = false;
    // "Folders"
    TargetFolderList Folders;
    bool MoveFolder = false;
    bool RenameFolder = false;
    // The delay field's text, whole seconds.
    std::u16string DelayText;
    // "Miscellaneous"
    bool QuickNote = false;
    bool SaveNoteFiles = false;
    bool ShowIcon = false;
    bool NotifyAfterMove = false;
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
