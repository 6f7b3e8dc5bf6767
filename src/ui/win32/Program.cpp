#include <windows.h>
// The common controls and COM need windows.h first.
#include <commctrl.h>
#include <objbase.h>

#include <clocale>
#include <exception>
#include <memory>
#include <string>

#include "platform/System.h"
#include "settings/Options.h"
#include "ui/win32/About.h"
#include "ui/win32/Main.h"

namespace {

// The standard error box, for what ends the program before its message loop could.
void ShowError(const char* what) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, what, -1, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, what, -1, text.data(), length);
    }
    MessageBoxW(nullptr, text.c_str(), L"Skivora", MB_OK | MB_ICONERROR);
}

int Run(HINSTANCE instance, skivora::TOptions& AppOptions) {
    skivora::TMainForm MainForm(AppOptions, instance);
    MainForm.AboutForm = std::make_unique<skivora::TAboutForm>();
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The hot keys first, whatever window the message is for, then the window's own
        // keys, then the dialog keys (Tab, Enter, Escape, access keys) of whichever of
        // the program's dialogs is active.
        if (MainForm.ApplicationHotKeyEventsMessage(message) || MainForm.KeyboardMessage(message)) {
            continue;
        }
        HWND active = GetActiveWindow();
        if (active != nullptr && IsDialogMessageW(active, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    MainForm.StopEngine();
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Time stamps use the user's regional formats.
    std::setlocale(LC_ALL, "");
    skivora::platform::PrepareProcess();
    // Built first and destroyed last: everything else reads it, and its destructor
    // writes the log's stop lines after every engine thread has ended.
    skivora::TOptions AppOptions;

    // The folder picker is a COM object of the shell, used from this thread only.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                                        ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    try {
        Run(instance, AppOptions);
    } catch (const std::exception& error) {
        ShowError(error.what());
    } catch (...) {
        ShowError("");
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return 0;
}
