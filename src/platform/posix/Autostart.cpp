#include "platform/Autostart.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/Files.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace {

// An entry is a few hundred bytes; anything much larger is not ours to read.
constexpr std::size_t kEntryLimit = 64 * 1024;

}  // namespace

std::u16string AutostartFolder() {
    const char* config = getenv("XDG_CONFIG_HOME");
    std::u16string folder;
    // The XDG rules ignore a relative value.
    if (config != nullptr && config[0] == '/') {
        folder = FromNative(config);
        if (folder.back() != u'/') {
            folder += u'/';
        }
    } else {
        const std::u16string home = HomePath();
        if (home.empty()) {
            return {};
        }
        folder = home + u".config/";
    }
    return folder + u"autostart/";
}

std::u16string ProgramPath() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return FromNative(path);
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::u16string> ReadAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    if (ReadWholeFile(folder + std::u16string(fileName), bytes, kEntryLimit) != 0) {
        return std::nullopt;
    }
    return FromNative(bytes);
}

ErrorCode WriteAutostartEntry(std::u16string_view fileName, std::u16string_view text) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return ENOENT;
    }
    if (const ErrorCode error = CreateFolderTree(folder); error != 0) {
        return error;
    }
    return ReplaceFile(folder + std::u16string(fileName), ToNative(text));
}

ErrorCode RemoveAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return 0;
    }
    const std::string path = ToNative(folder + std::u16string(fileName));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

}  // namespace skivora::platform
