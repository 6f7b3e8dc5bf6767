#pragma once

#include <string>
#include <string_view>

namespace skivora {

// What a later start asks of the running copy: a plain start only wants to see the
// window; the command-line verbs (--show, --pause, --resume, --exit) and the desktop
// entry's actions ask for one thing each. The same names travel over the session bus
// (org.freedesktop.Application's ActivateAction) and over the local socket that stands
// in where there is no session bus.
enum class RemoteAction { None, Activate, Show, Pause, Resume, Exit };

// The name on the wire: "activate", "show", "pause", "resume", "exit"; empty for None.
std::string_view RemoteActionName(RemoteAction action);

// The action of a name from the wire; None for any other name, which a running copy
// refuses rather than guess at.
RemoteAction RemoteActionNamed(std::string_view name);

// The action of a command-line option such as "--pause"; None for any other.
RemoteAction RemoteActionForOption(std::string_view option);

// The message of a verb that no running copy took, and the status it ends with.
std::string NoRunningCopyMessage(std::string_view option);
// The message of a verb that the running copy did not answer in time, or refused.
std::string UntakenVerbMessage(std::string_view option);
inline constexpr int NoRunningCopyStatus = 1;

// Where the running copy listens when there is no session bus: in the user's runtime
// folder when the session has one (private to the user, and where sockets belong),
// named after the settings folder so that copies with different settings never meet;
// otherwise beside the running-copy mark in the settings folder itself.
std::u16string LocalSocketPath(std::u16string_view runtimeFolder,
                               std::u16string_view programFolder);

}  // namespace skivora
