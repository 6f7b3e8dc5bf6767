/*
 * Keeps two accounts from names that come and go, locks per document and partial downloads, and
 * answers both queries from them.
 */
#include "engine/WorkInProgress.h"

#include "engine/ApplicationNames.h"
#include "platform/Text.h"

namespace skivora {

void WorkInProgress::Count(const std::u16string& name, bool came) {
    if (const std::u16string owner = LockOwner(name); !owner.empty()) {
        if (came) {
            // A rename onto a lock file that is there already brings no new lock.
            if (lockFiles_.insert(name).second) {
                ++lockedDocuments_[owner];
            }
        } else if (lockFiles_.erase(name) != 0) {
            if (const auto found = lockedDocuments_.find(owner);
                found != lockedDocuments_.end() && --found->second == 0) {
                // HeldByLock looks only for an entry, so with two lock files the count goes 2, 1,
                // 0 and the entry leaves last.
                lockedDocuments_.erase(found);
            }
        }
    }
    // Lower-cased for the test only: the set keeps, and erases by, the exact spelling.
    if (IsPartialName(platform::LowerCase(name))) {
        if (came) {
            partialNames_.insert(name);
        } else {
            partialNames_.erase(name);
        }
    }
}

void WorkInProgress::Recount(const std::vector<std::u16string>& names) {
    // A name left here would fail its insert in Count, and its document would go uncounted.
    lockFiles_.clear();
    lockedDocuments_.clear();
    partialNames_.clear();
    for (const std::u16string& name : names) {
        Count(name, true);
    }
}

bool WorkInProgress::HeldByLock(const std::u16string& document) const {
    return lockedDocuments_.count(document) != 0;
}

bool WorkInProgress::AwaitsDownload(const std::u16string& name,
                                    const platform::ItemState& state) const {
    // Anything but an empty file is answered without searching the names.
    if (state.Size != 0 || state.Folder) {
        return false;
    }
    return DownloadFor(name, partialNames_);
}

}  // namespace skivora
