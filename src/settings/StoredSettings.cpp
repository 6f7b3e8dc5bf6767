#include "settings/StoredSettings.h"

#include <string>

#include "platform/System.h"

namespace skivora {

WideStringList FirstRunExcludedExt() {
    WideStringList patterns = {u"*.dlm", u"*.lnk", u"*.Getright"};
    // After the Windows launcher, so that the list reads the same on both systems up
    // to this one entry.
    if (!platform::NativeLauncherPattern.empty()) {
        patterns.insert(patterns.begin() + 2, std::u16string(platform::NativeLauncherPattern));
    }
    return patterns;
}

WideStringList FirstRunExcludedFiles() {
    return {u"New Text Document.*", u"New Wordpad Document.*", u"New Rich Text Document.*",
            u"New Shortcut.*", u"New Folder.*"};
}

WideStringList MissingExcludedFiles() {
    return {u"New Text Document.*t", u"New Wordpad Document.*", u"New Rich Text Document.*",
            u"New Shortcut.*", u"New Folder.*"};
}

}  // namespace skivora
