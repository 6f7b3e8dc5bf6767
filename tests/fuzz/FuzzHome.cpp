/*
 * Builds a private home folder once per process and points the environment at it. The first Enter
 * runs the constructor, which picks a root, makes a uniquely named folder with its subfolders and
 * writes user-dirs.dirs, and only then sets the variables and registers the removal. A folder or
 * file that cannot be made aborts before any variable is changed.
 */
#include "FuzzHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace skivora::fuzz {

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz home: %s\n", what);
    std::abort();
}

void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) {
        Fail("cannot create a folder in the private home");
    }
}

std::string* removeAtExit = nullptr;

void RemoveHome() {
    std::error_code ignored;
    std::filesystem::remove_all(*removeAtExit, ignored);
}

}  // namespace

const FuzzHome& FuzzHome::Enter() {
    static const FuzzHome home;
    return home;
}

FuzzHome::FuzzHome() {
    // A runner may name the folder to create the home in, so that it can remove what a
    // crashed run leaves behind.
    std::string root;
    if (const char* given = std::getenv("SKIVORA_FUZZ_ROOT"); given != nullptr && *given != 0) {
        root = given;
    } else {
        struct stat shm {};
        root = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    }
    std::string pattern = root + "/skivora-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot create the private home");
    }
    home_ = pattern + "/";
    // A parent stands before its child (.local, then .local/share), since mkdir makes one level
    // only.
    for (const char* sub : {".config", ".local", ".local/share", "tmp", "Desktop", "Documents"}) {
        MakeFolder(home_ + sub);
    }
    std::ofstream dirs(home_ + ".config/user-dirs.dirs");
    dirs << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    dirs.close();
    if (!dirs) {
        Fail("cannot write user-dirs.dirs");
    }
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + ".local/share").c_str(), 1);
    setenv("TMPDIR", (home_ + "tmp").c_str(), 1);
    // A heap copy, never freed: the static home finishes construction after the atexit call, so at
    // exit it is destroyed before RemoveHome runs and home_ is gone by then.
    removeAtExit = new std::string(home_);
    std::atexit(RemoveHome);
}

}  // namespace skivora::fuzz
