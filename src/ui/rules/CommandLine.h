#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skivora {

// What a start with these arguments does. Help and Version print and end before
// anything else starts: no window, no watcher, no settings file written.
enum class StartAction { Run, Help, Version, Mistake };

struct StartRequest {
    StartAction Action = StartAction::Run;
    // What to print: the help or the version on standard output, a mistake's message
    // (with the hint to --help) on standard error.
    std::string Text;
    // The exit status when the program ends at once.
    int ExitStatus = 0;
};

// Arguments without the program's name. The program takes no other arguments: the
// first one that is not --help, -h, --version or -V is a mistake, which ends the
// program with status 2.
StartRequest ReadCommandLine(std::string_view programName, const std::vector<std::string>& args);

}  // namespace skivora
