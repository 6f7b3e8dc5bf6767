#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Lease.h"
#include "Native.h"
#include "platform/System.h"

// A folder's move to another file system: recorded and leased, copied and checked
// through open handles, and removed entry by entry.
namespace skivora::platform::native {

// What a folder move saw of one entry of the source when it leased the folder: the
// copy must find it like this, and the removal removes it only while it still is.
struct Entry {
    std::string name;
    struct stat info {};
    int lease = -1;               // index into the held leases, for a file
    std::vector<Entry> children;  // for a folder, in listing order
};

// Records the open folder's entries, and everything below it, and takes a lease on
// every file; EBUSY as soon as one is open elsewhere.
ErrorCode LeaseTree(Folder& folder, Entry& entry, TreeLeases& leases);

// The folder called name in fromParent, recorded and leased as root, goes to to on
// another file system: copied whole into a hidden staging folder, checked unchanged,
// named in one step, and only then removed from the source.
ErrorCode MoveFolderAcross(int fromParent, Entry& root, TreeLeases& leases, const std::string& to,
                           ErrorCode* leftBehind);

}  // namespace skivora::platform::native
