#pragma once

#include <windows.h>

#include <string>

namespace skivora {

// Picks a folder with the system's folder dialog (file-system folders only). One instance
// lives for the whole run and is reused: the first showing opens in the process's current
// folder, every later one on the folder that was open when the dialog last closed, whether
// it ended with OK or with Cancel. COM must be initialised on the calling thread.
class TFolderForm {
public:
    TFolderForm();

    // Shows the dialog until the user closes it; true for OK, when CurrentFolder() is the
    // chosen folder. Cancel, Escape and the close box give false and leave CurrentFolder()
    // as it was.
    bool ShowModal(HWND owner);

    // The folder last chosen with OK, as the system gives it (for a local folder: drive
    // letter, colon and the names each after a backslash, with a trailing backslash only
    // for a drive's root). Before the first OK, the process's current folder when the
    // form was made.
    std::u16string CurrentFolder() const { return currentFolder_; }

    // The folder that was open when the dialog last closed, where it opens next; empty
    // before the first showing.
    std::u16string LastOpenFolder() const { return lastOpenFolder_; }

private:
    std::u16string currentFolder_;
    std::u16string lastOpenFolder_;
};

}  // namespace skivora
