/*
 * Drives real windows from a test by posting input to the queue and running the message loop until
 * a condition holds. PostKey and PostText only queue messages, so nothing reacts to them until
 * PumpUntil, or another loop on the window's thread, takes them out. The window and focus lookups
 * read the current state without pumping, which lets them serve inside a PumpUntil condition.
 */
#include "WindowDriver.h"

namespace skivora::test {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The condition is tested before the time, so even a zero deadline checks it once.
        if (left.count() <= 0) {
            return false;
        }
        // Woken by any message at once; the bound only lets a condition that another
        // thread changes be seen.
        MsgWaitForMultipleObjectsEx(0, nullptr,
                                    static_cast<DWORD>(std::min<long long>(left.count(), 5)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Read again for each message, since handling the previous one may have opened or
            // closed a dialog.
            HWND active = GetActiveWindow();
            // A true result means the message was already processed, so dispatching it again would
            // handle one key twice.
            if (active != nullptr && IsDialogMessageW(active, &message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

std::vector<HWND> WindowsWithCaption(const std::u16string& caption) {
    struct Search {
        std::u16string Caption;
        std::vector<HWND> Found;
    } search{caption, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                WindowText(window) == search->Caption) {
                search->Found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

std::u16string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // The extra unit holds the terminator, which the copied count leaves out: a length of 4 needs
    // 5 units and yields 4.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    return std::u16string(text.begin(), text.begin() + (copied > 0 ? copied : 0));
}

int TextWidth(HWND control) {
    const std::u16string text = WindowText(control);
    HDC context = GetDC(control);
    // A null font means the control uses the system font; the selection then fails and the context
    // keeps its default font.
    const HGDIOBJ old =
        SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(context, reinterpret_cast<const wchar_t*>(text.c_str()),
                          static_cast<int>(text.size()), &size);
    SelectObject(context, old);
    ReleaseDC(control, context);
    return size.cx;
}

void PostKey(HWND window, UINT key) {
    // The scan code sits from bit 16 up: 0x1C gives 0x1C0001 for the press and 0xC01C0001 for the
    // release.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(window, WM_KEYDOWN, key, 1 | scan);
    PostMessageW(window, WM_KEYUP, key, 1 | scan | (LPARAM{1} << 30) | (LPARAM{1} << 31));
}

void PostText(HWND window, const std::u16string& text) {
    for (const char16_t unit : text) {
        PostMessageW(window, WM_CHAR, unit, 1);
    }
}

HWND FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

}  // namespace skivora::test
