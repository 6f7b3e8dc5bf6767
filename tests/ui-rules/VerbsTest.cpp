/*
 * Checks the rules behind the verbs that a running copy can be given. It covers the table tying an
 * option to an action and its wire name, the reading of a command line into a request, the pause
 * that verbs set, the messages for a verb that was not taken, and the path of the local socket. A
 * verb has two spellings, the option with its dashes and the bare wire name, and the tests keep
 * them apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/rules/CommandLine.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/Reach.h"
#include "ui/rules/Verbs.h"

namespace skivora {
namespace {

TEST(VerbsRule, EachVerbHasOneNameOnTheWireAndUnknownNamesAreRefused) {
    struct Case {
        const char* option;
        RemoteAction action;
        const char* name;
    } const cases[] = {
        {"", RemoteAction::Activate, "activate"},  {"--show", RemoteAction::Show, "show"},
        {"--pause", RemoteAction::Pause, "pause"}, {"--resume", RemoteAction::Resume, "resume"},
        {"--exit", RemoteAction::Exit, "exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteActionName(c.action), c.name);
        EXPECT_EQ(RemoteActionNamed(c.name), c.action);
        // Activate has a wire name but no option, so its row expects None here; the other four
        // lead back to their action.
        EXPECT_EQ(RemoteActionForOption(c.option),
                  *c.option != '\0' ? c.action : RemoteAction::None);
    }
    // The match is exact: a capital, a trailing blank or newline, or the option's dashes make a
    // name unknown.
    for (const char* name : {"", "Show", "quit", "show ", "pause\n", "--pause"}) {
        EXPECT_EQ(RemoteActionNamed(name), RemoteAction::None) << name;
    }
    EXPECT_EQ(RemoteActionForOption("--activate"), RemoteAction::None);
    EXPECT_TRUE(RemoteActionName(RemoteAction::None).empty());
}

TEST(VerbsRule, CommandLineVerbsStandAlone) {
    struct Case {
        std::vector<std::string> args;
        StartAction action;
        RemoteAction verb;
        // Help wins over a verb that follows it and exits with 0; a mistake exits with 2 and
        // carries no verb.
        int status;
        // Comparing just the start leaves the wording after it free to change.
        const char* textStart;
    } const cases[] = {
        {{"--show"}, StartAction::Verb, RemoteAction::Show, 0, ""},
        {{"--pause"}, StartAction::Verb, RemoteAction::Pause, 0, ""},
        {{"--resume"}, StartAction::Verb, RemoteAction::Resume, 0, ""},
        {{"--exit"}, StartAction::Verb, RemoteAction::Exit, 0, ""},
        {{"--pause", "--resume"},
         StartAction::Mistake,
         RemoteAction::None,
         2,
         "skivora: unexpected argument '--resume' after --pause\n"},
        {{"--exit", "now"}, StartAction::Mistake, RemoteAction::None, 2, "skivora: unexpected"},
        {{"--help", "--exit"}, StartAction::Help, RemoteAction::None, 0, "Usage:"},
        {{"-show"}, StartAction::Mistake, RemoteAction::None, 2, "skivora: unknown option"},
        {{"show"}, StartAction::Mistake, RemoteAction::None, 2, "skivora: unexpected argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const StartRequest request = ReadCommandLine("skivora", c.args);
        EXPECT_EQ(request.Action, c.action);
        EXPECT_EQ(request.Verb, c.verb);
        EXPECT_EQ(request.ExitStatus, c.status);
        EXPECT_TRUE(request.Text.starts_with(c.textStart)) << request.Text;
        if (c.action == StartAction::Verb) {
            EXPECT_EQ(request.Option, c.args.front());
        }
    }
    const std::string help = ReadCommandLine("skivora", {"--help"}).Text;
    for (const char* verb : {"--show", "--pause", "--resume", "--exit"}) {
        // Two blanks before and one after match a verb listed as an entry of its own, not one
        // mentioned within a sentence.
        EXPECT_NE(help.find(std::string("  ") + verb + " "), std::string::npos) << verb;
    }
}

TEST(VerbsRule, PauseAndResumeSayTheStateWantedEvenWhileTheWindowIsShown) {
    struct Case {
        const char* title;
        bool windowShown;
        std::vector<bool> verbs;  // true for --pause, false for --resume
        bool pausedAfterHiding;
    } const cases[] = {
        {"pause", false, {true}, true},
        {"pause twice stays paused", false, {true, true}, true},
        {"pause then resume", false, {true, false}, false},
        {"resume alone", false, {false}, false},
        {"pause while the window is shown holds after it", true, {true}, true},
        {"resume while the window is shown", true, {true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        PauseState state;
        state.SetWindowShown(c.windowShown);
        for (const bool pause : c.verbs) {
            // Sets the wanted state and does not flip it, so true twice leaves the pause on.
            state.SetUserPaused(pause);
            // The window's own pause holds whatever the verb said.
            EXPECT_EQ(state.Paused(), c.windowShown || pause);
            EXPECT_EQ(state.Hint(), state.Paused() ? HintPaused : HintRunning);
        }
        // Hiding takes away the window's share of the pause, and what remains is the last verb's.
        // After true then false the result is unpaused, although Paused() stayed true while the
        // window was shown.
        state.SetWindowShown(false);
        EXPECT_EQ(state.Paused(), c.pausedAfterHiding);
        EXPECT_EQ(state.UserPaused(), c.pausedAfterHiding);
    }
}

TEST(VerbsRule, MessagesNameTheVerbs) {
    EXPECT_NE(NoTrayLine.find(u"skivora --show"), std::u16string_view::npos);
    const std::string message = NoRunningCopyMessage("--pause");
    EXPECT_TRUE(message.starts_with("Skivora: --pause ")) << message;
    EXPECT_NE(message.find("none runs"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with('\n'));
    // A nonzero exit status lets a calling script tell that no copy took the verb.
    EXPECT_NE(NoRunningCopyStatus, 0);
    EXPECT_TRUE(UntakenVerbMessage("--exit").starts_with("Skivora: the running copy"));
    EXPECT_NE(UntakenVerbMessage("--exit").find("--exit"), std::string::npos);
}

TEST(VerbsRule, LocalSocketInTheRuntimeFolderPerSettingsFolderElseBesideTheMark) {
    const std::u16string a = LocalSocketPath(u"/run/user/1000", u"/home/a/.local/share/Skivora/");
    const std::u16string b = LocalSocketPath(u"/run/user/1000/", u"/home/b/.local/share/Skivora/");
    EXPECT_TRUE(a.starts_with(u"/run/user/1000/skivora-"));
    EXPECT_TRUE(a.ends_with(u".socket"));
    EXPECT_TRUE(b.starts_with(u"/run/user/1000/skivora-"));
    // The runtime folder is the same for both, so the settings folder must make the difference
    // between prefix and suffix.
    EXPECT_NE(a, b);
    // A trailing slash on the runtime folder changes nothing; otherwise two copies with the same
    // settings could miss each other.
    EXPECT_EQ(a, LocalSocketPath(u"/run/user/1000/", u"/home/a/.local/share/Skivora/"));
    // Short enough for a socket address wherever the runtime folder is short.
    EXPECT_LT(a.size(), 60U);
    EXPECT_EQ(LocalSocketPath(u"", u"/home/a/.local/share/Skivora/"),
              u"/home/a/.local/share/Skivora/Running.socket");
    // A settings folder given without its closing slash gets one before the file name.
    EXPECT_EQ(LocalSocketPath(u"", u"/home/a/Skivora"), u"/home/a/Skivora/Running.socket");
}

}  // namespace
}  // namespace skivora
