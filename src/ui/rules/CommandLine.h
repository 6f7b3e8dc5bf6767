#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/rules/Verbs.h"

namespace skivora {

// What a start with these arguments does. Help and Version print and end before
// anything else starts: no window, no watcher, no settings file written.
// A Verb asks the running copy for one thing and ends: it never runs as the copy.
enum class StartAction { Run, Help, Version, Mistake, Verb };

struct StartRequest {
    StartAction Action = StartAction::Run;
    // What to print: the help or the version on standard output, a mistake's message
    // (with the hint to --help) on standard error.
    std::string Text;
    // The exit status when the program ends at once.
    int ExitStatus = 0;
    // What a Verb asks of the running copy, and the option as the user wrote it.
    RemoteAction Verb = RemoteAction::None;
    std::string Option;
};

// Arguments without the program's name. The program takes no other arguments: the
// first one that is not --help, -h, --version, -V or a verb (--show, --pause, --resume,
// --exit) is a mistake, which ends the program with status 2. A verb stands alone:
// anything after it is a mistake too, since only one thing can be asked at a time.
StartRequest ReadCommandLine(std::string_view programName, const std::vector<std::string>& args);

}  // namespace skivora
