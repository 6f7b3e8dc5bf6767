#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Files.h"

namespace skivora {

// What applications are still working on, by the names on the Desktop: the lock files
// that hold their documents, and the partial downloads that will replace an empty file.
// It is kept from the news rather than looked for, so that a settled item costs no look
// at the Desktop, however many items it holds; the news must therefore come in the
// order the system reported them, and after lost news the account is made again from a
// listing.
class WorkInProgress {
public:
    // A name came onto the Desktop or went from it; any other name than a lock file's or
    // a partial download's is no news here.
    void Count(const std::u16string& name, bool came);
    // The Desktop as listed now, in place of all news before.
    void Recount(const std::vector<std::u16string>& names);

    // An application's lock file holds the document of this name.
    bool HeldByLock(const std::u16string& document) const;
    // An empty file with a download for its name unfinished beside it.
    bool AwaitsDownload(const std::u16string& name, const platform::ItemState& state) const;

private:
    // Lock files on the Desktop, and for each document how many of them hold it.
    std::unordered_set<std::u16string> lockFiles_;
    std::unordered_map<std::u16string, std::size_t> lockedDocuments_;
    // Partial downloads on the Desktop, in name order. Sorted rather than indexed by each
    // possible stem, so that a name made of dots costs one entry, not one per dot.
    std::set<std::u16string> partialNames_;
};

}  // namespace skivora
