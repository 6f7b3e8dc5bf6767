#include <windows.h>

#include "engine/MonitorThread.h"
#include "settings/Options.h"

// A first entry point: the engine under a message loop, until the windows are built.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    skivora::TOptions AppOptions;
    skivora::TFileMonitor FileMonitor(AppOptions);
    FileMonitor.Start();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    FileMonitor.Stop();
    return 0;
}
