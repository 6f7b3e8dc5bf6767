#include "ui/rules/SettingsPage.h"

#include <algorithm>

#include "platform/Text.h"
#include "ui/rules/Delay.h"

namespace skivora {

SettingsPage SettingsPageFromOptions(const TOptions& options) {
    SettingsPage page;
    page.ExcludedExt = options.ExcludedExt;
    page.ExcludedFiles = options.ExcludedFiles;
    page.RenameFile = options.RenameFile;
    page.MoveRenamed = options.MoveRenamed;
    page.Folders = TargetFoldersFromOptions(options);
    page.MoveFolder = options.MoveFolder;
    page.RenameFolder = options.RenameFolder;
    page.DelayText = platform::Decimal(
        std::clamp(options.MoveFolderDelay / 1000, MinDelaySeconds, MaxDelaySeconds));
    page.QuickNote = options.QuickNote;
    page.SaveNoteFiles = options.SaveNoteFiles;
    page.ShowIcon = options.ShowIcon;
    page.NotifyAfterMove = options.NotifyAfterMove;
    return page;
}

bool SaveSettingsPage(SettingsPage& page, TOptions& options) {
    const int seconds = DelaySecondsFromText(page.DelayText);
    page.DelayText = platform::Decimal(seconds);
    options.ExcludedExt = page.ExcludedExt;
    options.ExcludedFiles = page.ExcludedFiles;
    options.RenameFile = page.RenameFile;
    options.MoveRenamed = page.MoveRenamed;
    StoreTargetFolders(page.Folders, options);
    options.MoveFolder = page.MoveFolder;
    options.RenameFolder = page.RenameFolder;
    options.MoveFolderDelay = seconds * 1000;
    options.QuickNote = page.QuickNote;
    options.SaveNoteFiles = page.SaveNoteFiles;
    options.ShowIcon = page.ShowIcon;
    options.NotifyAfterMove = page.NotifyAfterMove;
    options.Publish();
    return options.Save();
}

}  // namespace skivora
