#include "engine/TargetGuard.h"

#include "engine/ReportText.h"
#include "platform/Files.h"

namespace skivora {

std::u16string RefuseTarget(const TransferSettings& settings, const std::u16string& desktop) {
    const std::u16string& target = settings.DestinationFolder;
    // A stored empty value comes back as a lone delimiter.
    if (target.find_first_not_of(platform::PathDelimiter) == std::u16string::npos) {
        return u"Target folder is not set. Nothing moved.";
    }
    if (platform::SameFolder(target, desktop)) {
        return u"Target folder: " + Printable(target) + u" is the Desktop folder. Nothing moved.";
    }
    return {};
}

}  // namespace skivora
