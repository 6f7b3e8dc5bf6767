#include "platform/Process.h"

#include <windows.h>

#include <csignal>

#include "Native.h"

namespace skivora::platform {

namespace {

// Manual-reset, so that the request stays visible to the one thread that waits for it.
HANDLE StopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

volatile LONG stopRequest = 0;

BOOL WINAPI OnConsoleControl(DWORD type) {
    InterlockedCompareExchange(&stopRequest, type == CTRL_C_EVENT ? SIGINT : SIGTERM, 0);
    SetEvent(StopEvent());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this handler returns: it waits here
        // while the main thread stops in order, and the process ends when main returns.
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

// Windows delivers Ctrl+C, Ctrl+Break and the console's close on a thread of its own,
// never interrupting another; the handler only passes the request on.
void BlockStopRequests() {
    StopEvent();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int WaitForStopRequest() {
    WaitForSingleObject(StopEvent(), INFINITE);
    return static_cast<int>(stopRequest);
}

}  // namespace skivora::platform

namespace skivora::platform {

void NameThisThread(const std::u16string& name) {
    // Looked up at run time: older systems lack the call, and a missing name is harmless.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) {
        set(GetCurrentThread(), native::Wide(name).c_str());
    }
}

void WakeThisThreadOnTime() {
    // Windows ends a timed wait at the next tick of its timer, every 15.6 ms by default;
    // the thread that keeps the settle times raises the resolution to 1 ms for the
    // process, once.
    static const bool raised = [] {
        using BeginPeriod = UINT(WINAPI*)(UINT);
        const HMODULE winmm = LoadLibraryW(L"winmm.dll");
        const auto begin = winmm == nullptr ? nullptr
                                            : reinterpret_cast<BeginPeriod>(reinterpret_cast<void*>(
                                                  GetProcAddress(winmm, "timeBeginPeriod")));
        return begin != nullptr && begin(1) == 0;
    }();
    (void)raised;
}

}  // namespace skivora::platform
