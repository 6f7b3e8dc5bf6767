/*
 * Keeps one entry for each Expect under a single lock; Returned and Unexpect each use up one.
 */
#include "engine/ReturningNames.h"

namespace skivora {

void ReturningNames::Expect(const std::u16string& name) {
    std::lock_guard guard(lock_);
    names_.insert(name);
}

void ReturningNames::Unexpect(const std::u16string& name) {
    Returned(name);
}

bool ReturningNames::Returned(const std::u16string& name) {
    std::lock_guard guard(lock_);
    const auto found = names_.find(name);
    if (found == names_.end()) {
        return false;
    }
    // Erased by iterator, since erasing by value would drop all equal names.
    names_.erase(found);
    return true;
}

}  // namespace skivora
