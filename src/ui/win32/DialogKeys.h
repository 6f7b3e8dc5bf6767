#pragma once

#include <windows.h>

namespace skivora {

// The dialog code of a text field whose dialog keeps Escape. A multi-line edit asks the
// dialog manager for every key, Escape included, and answers Escape with a WM_CLOSE of
// its own; a field subclassed with this answer leaves Escape to its dialog, which gives
// it the meaning of its cancel button. Call from the field's WM_GETDLGCODE.
LRESULT DialogCodeLeavingEscape(HWND field, WPARAM wParam, LPARAM lParam);

}  // namespace skivora
