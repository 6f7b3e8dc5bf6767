#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace skivora::test {

// Runs the program's message loop on this thread, the active window getting its dialog
// keys as in the program's own loop, until the condition holds or the deadline passes;
// true when it held.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The visible top-level windows of this process with the caption, topmost first.
std::vector<HWND> WindowsWithCaption(const std::u16string& caption);

std::u16string WindowText(HWND window);
// The width that a control's text needs in the control's font, in pixels.
int TextWidth(HWND control);

// Posts a key's press and release to the window, as the system queues them for the
// window with the focus; the loop then treats them as typed keys.
void PostKey(HWND window, UINT key);
// Posts each UTF-16 unit of the text as a typed character.
void PostText(HWND window, const std::u16string& text);

// The window with the keyboard focus on the thread, whichever thread asks.
HWND FocusOf(DWORD thread);

}  // namespace skivora::test
