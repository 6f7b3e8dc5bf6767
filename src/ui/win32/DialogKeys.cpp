/*
 * Takes the edit's own dialog code and strips its claim on every key while Escape is pressed.
 */
#include "ui/win32/DialogKeys.h"

#include <commctrl.h>

namespace skivora {

LRESULT DialogCodeLeavingEscape(HWND field, WPARAM wParam, LPARAM lParam) {
    LRESULT code = DefSubclassProc(field, WM_GETDLGCODE, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    // lParam is null when no particular key is asked about.
    if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_ESCAPE) {
        code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
    }
    return code;
}

}  // namespace skivora
