#pragma once

#include <string>

#include "engine/ThreadSet.h"
#include "settings/Options.h"

namespace skivora {

// Moves one new Desktop folder once nothing inside it has changed for the delay and
// it can be renamed, and writes its own report to the log.
class TMoveDirectory {
public:
    // name is the lower-cased name used in the target and the report; desktopName is
    // the folder's name on the Desktop as recorded.
    TMoveDirectory(EngineContext context, std::u16string name, std::u16string desktopName);

    // Clears the way in the target folder and puts the folder in its quiet wait, which
    // holds no thread; the parking and the move follow on a thread of the set once the
    // folder is quiet, and the log entry at the end. A folder that cannot wait (gone, no
    // watch to be had, the program stopping) has its entry written before this returns.
    void Execute();

    std::u16string FolderName;

private:
    EngineContext context_;
    std::u16string desktopName_;
};

// Finishes what a run that ended without its stop (killed, a crash) left in the record
// of unfinished folders: a folder still under its parking name gets its own name back
// when that is free, and each recorded folder is taken up again and waits for quiet
// anew, while folders are moved. A folder is touched only while it is the very one
// recorded, by its device and identity; the record forgets the others. Call once, when
// the watcher watches, before any folder is taken.
void TakeUpUnfinishedFolders(const EngineContext& context);

}  // namespace skivora
