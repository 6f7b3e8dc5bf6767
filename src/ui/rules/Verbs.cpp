/*
 * Maps remote actions to wire names and back, and options to actions, by walking one constant
 * table; a lookup without a match gives an empty view or None. Also words the two failure messages
 * and derives the socket path from its arguments alone, so no call depends on an earlier one.
 */
#include "ui/rules/Verbs.h"

#include <array>
#include <cstdint>

namespace skivora {

namespace {

struct ActionRow {
    RemoteAction Action;
    std::string_view Name;
    // Empty where no option asks for the action.
    std::string_view Option;
};

constexpr std::array<ActionRow, 5> kActions = {{
    {RemoteAction::Activate, "activate", ""},
    {RemoteAction::Show, "show", "--show"},
    {RemoteAction::Pause, "pause", "--pause"},
    {RemoteAction::Resume, "resume", "--resume"},
    {RemoteAction::Exit, "exit", "--exit"},
}};

}  // namespace

// The view points at a string literal, so it stays valid after the call.
std::string_view RemoteActionName(RemoteAction action) {
    for (const ActionRow& row : kActions) {
        if (row.Action == action) {
            return row.Name;
        }
    }
    return {};
}

RemoteAction RemoteActionNamed(std::string_view name) {
    for (const ActionRow& row : kActions) {
        if (!name.empty() && row.Name == name) {
            return row.Action;
        }
    }
    return RemoteAction::None;
}

RemoteAction RemoteActionForOption(std::string_view option) {
    for (const ActionRow& row : kActions) {
        // Without the empty check, an empty option would match the Activate row.
        if (!option.empty() && row.Option == option) {
            return row.Action;
        }
    }
    return RemoteAction::None;
}

std::string NoRunningCopyMessage(std::string_view option) {
    return "Skivora: " + std::string(option) +
           " needs a running copy of Skivora, and none runs for this user.\n";
}

std::string UntakenVerbMessage(std::string_view option) {
    return "Skivora: the running copy of Skivora did not take " + std::string(option) +
           " in time.\n";
}

std::u16string LocalSocketPath(std::u16string_view runtimeFolder,
                               std::u16string_view programFolder) {
    auto joined = [](std::u16string_view folder, std::u16string_view name) {
        std::u16string path(folder);
        // "/run" gains a slash, "/run/" keeps its one, and an empty folder leaves the bare name, a
        // relative path.
        if (!path.empty() && path.back() != u'/') {
            path.push_back(u'/');
        }
        return path + std::u16string(name);
    };
    if (runtimeFolder.empty()) {
        return joined(programFolder, u"Running.socket");
    }
    // FNV-1a: stable from one build to the next, unlike std::hash, so that a copy built
    // later still finds one started by an earlier build.
    std::uint32_t hash = 2166136261U;
    // The spelling counts: "/a" and "/a/" give different sockets. The product wraps modulo 2^32.
    for (const char16_t unit : programFolder) {
        hash = (hash ^ static_cast<std::uint32_t>(unit)) * 16777619U;
    }
    std::u16string name = u"skivora-";
    // Highest digit first, leading zeros kept, so always eight digits: an empty programFolder
    // gives "skivora-811c9dc5".
    for (int shift = 28; shift >= 0; shift -= 4) {
        name.push_back(u"0123456789abcdef"[(hash >> shift) & 0xFU]);
    }
    return joined(runtimeFolder, name + u".socket");
}

}  // namespace skivora
