#include <clocale>

#include "engine/MonitorThread.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "settings/Options.h"

int main() {
    // Time stamps use the user's regional formats.
    std::setlocale(LC_ALL, "");
    skivora::platform::PrepareProcess();
    skivora::platform::BlockStopRequests();

    // Built first and destroyed last: everything else reads it, and its destructor
    // writes the log's stop lines after every engine thread has ended.
    skivora::TOptions AppOptions;
    {
        skivora::TFileMonitor FileMonitor(AppOptions);
        FileMonitor.Start();
        skivora::platform::WaitForStopRequest();
        FileMonitor.Stop();
    }
    return 0;
}
