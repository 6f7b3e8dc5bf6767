/*
 * Maps each handed-on name to the time it was handed on, with a second set marking those closed
 * since. Closed marks only a name in the map, Went and TakeBack drop both entries, and Prune ages
 * out what neither of them ended.
 */
#include "engine/HandedOnItems.h"

#include <algorithm>

namespace skivora {

HandedOnItems::HandedOnItems(std::chrono::milliseconds memory)
    : remembered_(std::max(memory, std::chrono::milliseconds(60000))) {}

void HandedOnItems::Hand(const std::u16string& name, Clock::time_point now) {
    handedOn_[name] = now;
}

bool HandedOnItems::Has(const std::u16string& name) const {
    return handedOn_.count(name) != 0;
}

void HandedOnItems::Closed(const std::u16string& name) {
    if (Has(name)) {
        closedMeanwhile_.insert(name);
    }
}

bool HandedOnItems::Went(const std::u16string& name) {
    closedMeanwhile_.erase(name);
    return handedOn_.erase(name) != 0;
}

bool HandedOnItems::TakeBack(const std::u16string& name) {
    handedOn_.erase(name);
    return closedMeanwhile_.erase(name) != 0;
}

void HandedOnItems::Restart() {
    closedMeanwhile_.clear();
}

void HandedOnItems::Prune(Clock::time_point now) {
    std::erase_if(handedOn_, [&](const auto& entry) { return now - entry.second > remembered_; });
    // Runs after the ageing above, so a mark goes with its item and cannot pass to a later one of
    // the same name.
    std::erase_if(closedMeanwhile_, [&](const auto& name) { return !Has(name); });
}

void HandedOnItems::AddNamesTo(std::unordered_set<std::u16string>& names) const {
    for (const auto& [name, when] : handedOn_) {
        names.insert(name);
    }
}

}  // namespace skivora
