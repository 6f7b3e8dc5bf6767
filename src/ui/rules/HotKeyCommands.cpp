/*
 * Maps a press to its command, checking the modifiers before the letter.
 */
#include "ui/rules/HotKeyCommands.h"

namespace skivora {

HotKeyCommand HotKeyCommandFor(const HotKeyPress& press) {
    if (!press.Ctrl || !press.Alt || !press.Shift || press.Meta) {
        return HotKeyCommand::None;
    }
    // Letters are compared as they come, so a lower-case 'h' gives None.
    switch (press.Letter) {
        case u'H':
            return HotKeyCommand::ShowWindow;
        case u'X':
            return HotKeyCommand::Exit;
        case u'I':
            return HotKeyCommand::ShowIcon;
        default:
            return HotKeyCommand::None;
    }
}

}  // namespace skivora
