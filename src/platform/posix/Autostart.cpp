/*
 * Names the autostart folder from the environment or the home folder, without checking that it
 * exists, and reads the program's own path from /proc.
 */
#include "platform/Autostart.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/Text.h"

namespace skivora::platform {

std::u16string AutostartFolder() {
    const char* config = getenv("XDG_CONFIG_HOME");
    std::u16string folder;
    // The XDG rules ignore a relative value.
    if (config != nullptr && config[0] == '/') {
        folder = FromNative(config);
        // The leading slash tested above means the text is not empty, so back() is valid.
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
        // readlink cuts a long path without an error, so a completely filled buffer may hold only
        // a part: 4096 bytes returned means another try with 8192.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return FromNative(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace skivora::platform
