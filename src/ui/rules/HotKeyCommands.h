#pragma once

namespace skivora {

// The three global hot keys, all with Ctrl+Alt+Shift: H shows or hides the settings
// window, X ends the program, I shows or hides the tray icon.
enum class HotKeyCommand { None, ShowWindow, Exit, ShowIcon };

struct HotKeyPress {
    // The key's upper-case Latin letter, as Qt's key codes and Windows' virtual-key
    // codes both number A to Z.
    char16_t Letter = 0;
    bool Ctrl = false;
    bool Alt = false;
    bool Shift = false;
    // The Windows or Super key.
    bool Meta = false;
};

// The command of a press: exactly Ctrl+Alt+Shift with one of the letters; any other
// press, also one with a further modifier, is none.
HotKeyCommand HotKeyCommandFor(const HotKeyPress& press);

}  // namespace skivora
