/*
 * Reads a window's text and measures it in the control's own font; TextWidth builds on WindowText.
 */
#include "ui/win32/Controls.h"

#include <algorithm>

namespace skivora {

std::u16string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
    const int copied = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    // The length asked for can exceed what is really copied, so the string is cut to the copied
    // count, which drops the place for the terminator too.
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

int TextWidth(HWND control) {
    const std::u16string text = WindowText(control);
    HDC context = GetDC(control);
    if (context == nullptr) {
        return 0;
    }
    const HGDIOBJ old =
        SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(context, Wide(text), static_cast<int>(text.size()), &size);
    SelectObject(context, old);
    ReleaseDC(control, context);
    return size.cx;
}

}  // namespace skivora
