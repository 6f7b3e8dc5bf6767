/*
 * Words the log file's label and decides when a write failure is worth a notice.
 */
#include "ui/rules/LogWarning.h"

namespace skivora {

std::u16string LogFileLabelText(std::u16string_view path, bool failing) {
    std::u16string text = u"Log file: " + std::u16string(path);
    if (failing) {
        text += u" (cannot be written: entries are being lost)";
    }
    return text;
}

bool LogWriteWarning::NoticeDue(bool failing, Clock::time_point now) {
    const bool began = failing && !failing_;
    failing_ = failing;
    // A failure that begins in the quiet time is dropped, not postponed: failing_ is already set,
    // so later calls see no new start.
    if (!began || (lastNotice_ && now - *lastNotice_ < QuietTime)) {
        return false;
    }
    lastNotice_ = now;
    return true;
}

}  // namespace skivora
