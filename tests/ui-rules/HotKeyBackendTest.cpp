/*
 * Checks two pure rules about hot keys by table, with no display or portal involved. The first
 * takes a desktop described by three flags through the choice of backend and on to the line of
 * text shown for it. The second takes portal shortcut ids to commands, then walks the program's
 * own shortcut table to hold the portal route and the grabbed-key route to the same result.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/rules/HotKeyBackend.h"
#include "ui/rules/HotKeyCommands.h"

namespace skivora {
namespace {

enum class Notice { Nothing, OnlyWithX11Focus, NoHotKeys };

struct DesktopCase {
    const char* title;
    HotKeyDesktop desktop;
    // True in the rows whose second flag (Wayland) is set, whatever the third says: the portal is
    // asked even where it turns out to be absent, and not on a plain X server that has one.
    bool askPortal;
    HotKeyBackend backend;
    Notice notice;
};

TEST(HotKeyBackendRule, EachDesktopGetsOneBackendAndOneLine) {
    using enum HotKeyBackend;
    const DesktopCase cases[] = {
        // X11, Wayland, portal shortcuts granted (or not yet refused)
        {"an X server", {true, false, false}, false, X11Grabs, Notice::Nothing},
        {"an X server whose desktop has the portal too",
         {true, false, true},
         false,
         X11Grabs,
         Notice::Nothing},
        {"XWayland with the portal", {true, true, true}, true, Portal, Notice::Nothing},
        {"XWayland without the portal",
         {true, true, false},
         true,
         X11Grabs,
         Notice::OnlyWithX11Focus},
        {"Wayland with the portal", {false, true, true}, true, Portal, Notice::Nothing},
        {"Wayland without the portal", {false, true, false}, true, None, Notice::NoHotKeys},
        {"no display", {false, false, false}, false, None, Notice::NoHotKeys},
    };
    // Phrases that a notice must contain, whatever the wording around them: how to get the window
    // back without a hot key. Rewording the notice means changing these too.
    const std::u16string reach = u"start Skivora again from the application menu";
    const std::u16string verb = u"run skivora --show";
    for (const DesktopCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ShouldAskPortal(c.desktop), c.askPortal);
        const HotKeyBackend backend = HotKeyBackendFor(c.desktop);
        EXPECT_EQ(backend, c.backend);
        // The notice needs the desktop as well as the backend: X11Grabs gives no line on a plain X
        // server but a warning under XWayland.
        const std::u16string line = HotKeyNotice(backend, c.desktop);
        switch (c.notice) {
            case Notice::Nothing:
                EXPECT_TRUE(line.empty());
                break;
            case Notice::OnlyWithX11Focus:
                EXPECT_TRUE(line.starts_with(u"The hot keys work only while a window of an X11"));
                EXPECT_NE(line.find(reach), std::u16string::npos);
                break;
            case Notice::NoHotKeys:
                EXPECT_TRUE(line.starts_with(u"The hot keys do not work here"));
                EXPECT_NE(line.find(reach), std::u16string::npos);
                break;
        }
        if (c.notice != Notice::Nothing) {
            EXPECT_NE(line.find(verb), std::u16string::npos);
        }
        // One line on the page.
        EXPECT_EQ(line.find(u'\n'), std::u16string::npos);
    }
}

struct ShortcutCase {
    const char* id;
    HotKeyCommand command;
};

TEST(HotKeyBackendRule, PortalShortcutsRunTheCommandsOfTheirKeys) {
    // Ids match exactly: "exit" runs a command, while "Exit" and "show-window " with its trailing
    // space run none.
    const ShortcutCase cases[] = {
        {"show-window", HotKeyCommand::ShowWindow},
        {"exit", HotKeyCommand::Exit},
        {"show-icon", HotKeyCommand::ShowIcon},
        {"Exit", HotKeyCommand::None},
        {"", HotKeyCommand::None},
        {"show-window ", HotKeyCommand::None},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(HotKeyCommandFor(HotKeyPressForShortcut(c.id)), c.command);
    }
    // Each shortcut asks for the key that runs the same command when grabbed on X11.
    for (const PortalShortcut& shortcut : PortalShortcutTable()) {
        SCOPED_TRACE(std::string(shortcut.Id));
        // Built by hand as the press a grab would report, so both routes meet in HotKeyCommandFor
        // and can be compared there.
        HotKeyPress grabbed;
        grabbed.Ctrl = grabbed.Alt = grabbed.Shift = true;
        grabbed.Letter = shortcut.Letter;
        EXPECT_EQ(HotKeyCommandFor(HotKeyPressForShortcut(shortcut.Id)), HotKeyCommandFor(grabbed));
        // The table keeps the letter as a capital and the trigger spells it small: a Letter of
        // u'X' needs "CTRL+ALT+SHIFT+x". The arithmetic holds for A to Z.
        const std::string letter(1, static_cast<char>(shortcut.Letter - u'A' + u'a'));
        EXPECT_EQ(shortcut.PreferredTrigger, "CTRL+ALT+SHIFT+" + letter);
    }
}

}  // namespace
}  // namespace skivora
