#pragma once

#include <windows.h>

#include <string>

namespace skivora {

// wchar_t is UTF-16 on Windows: the texts pass between the controls and the rules as
// they are.
inline const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// A window's or a control's whole text, of any length.
std::u16string WindowText(HWND window);

// The width in pixels that a control's text needs in the control's own font.
int TextWidth(HWND control);

}  // namespace skivora
