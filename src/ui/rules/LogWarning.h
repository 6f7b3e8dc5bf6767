#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace skivora {

// The desktop notice while the log cannot be written.
inline constexpr std::u16string_view LogCannotBeWritten =
    u"The log cannot be written; its disk may be full. Files are still moved. Once the "
    u"log can be written again, it says how many entries were lost.";

// The log page's line about the log file: its path, and while the log cannot be
// written, that its entries are being lost.
std::u16string LogFileLabelText(std::u16string_view path, bool failing);

// When the windows tell the user, with a desktop notice, that the log cannot be
// written. The log reports each change of its state, and the windows pass the state
// that they read then. The notice comes when the log starts failing, never once per
// lost entry, nor for news of a state already known; and not again within QuietTime of
// the last one, however often a disk at its limit fills and frees meanwhile. The log
// page's line says at every moment how things stand.
class LogWriteWarning {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes QuietTime{60};

    // True when the notice is to be shown now.
    bool NoticeDue(bool failing, Clock::time_point now);

private:
    bool failing_ = false;
    std::optional<Clock::time_point> lastNotice_;
};

}  // namespace skivora
