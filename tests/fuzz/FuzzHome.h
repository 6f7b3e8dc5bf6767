#pragma once

#include <string>

namespace skivora::fuzz {

// A throw-away home for one fuzzer process: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// TMPDIR point into a fresh folder with a user-dirs.dirs naming its Desktop and
// Documents, so that the settings and the log land there and nowhere else. The folder
// sits on /dev/shm where that exists: the settings writer flushes every save, and on a
// disk that flush would bound the run's speed; SKIVORA_FUZZ_ROOT names another place.
// Removed when the process exits normally; a crashed run leaves it for inspection.
class FuzzHome {
public:
    // Creates the folder and sets the variables; aborts when it cannot, since a run
    // outside a private home would read and write the user's own files.
    static const FuzzHome& Enter();

    // Each ends with "/".
    const std::string& Home() const { return home_; }
    std::string Desktop() const { return home_ + "Desktop/"; }

private:
    FuzzHome();
    std::string home_;
};

}  // namespace skivora::fuzz
