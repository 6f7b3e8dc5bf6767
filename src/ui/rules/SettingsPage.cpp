/*
 * Copies settings into the page and back through one macro list, so a setting added to that list
 * is both shown and stored. Folders and the delay need conversion and are handled beside it.
 */
#include "ui/rules/SettingsPage.h"

#include <algorithm>

#include "platform/Text.h"
#include "ui/rules/Delay.h"

namespace skivora {

SettingsPage SettingsPageFromOptions(const TOptions& options) {
    SettingsPage page;
#define SKIVORA_SHOW_SETTING(name) page.name = options.name;
    SKIVORA_PAGE_SETTINGS(SKIVORA_SHOW_SETTING)
#undef SKIVORA_SHOW_SETTING
    page.Folders = TargetFoldersFromOptions(options);
    // The division drops part seconds before the clamp: 2500 ms counts as 2.
    page.DelayText = platform::Decimal(
        std::clamp(options.MoveFolderDelay / 1000, MinDelaySeconds, MaxDelaySeconds));
    return page;
}

bool SaveSettingsPage(SettingsPage& page, TOptions& options) {
    const int seconds = DelaySecondsFromText(page.DelayText);
    page.DelayText = platform::Decimal(seconds);
#define SKIVORA_STORE_SETTING(name) options.name = page.name;
    SKIVORA_PAGE_SETTINGS(SKIVORA_STORE_SETTING)
#undef SKIVORA_STORE_SETTING
    StoreTargetFolders(page.Folders, options);
    options.MoveFolderDelay = seconds * 1000;
    // Published before the write, so the engine is told of the new values even when Save fails.
    options.Publish();
    return options.Save();
}

}  // namespace skivora
