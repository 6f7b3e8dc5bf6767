/*
 * Edits an exclusion list in place, keeping the order of the entries that stay.
 */
#include "ui/rules/ExclusionLists.h"

#include <algorithm>

namespace skivora {

bool AddExclusion(WideStringList& list, std::u16string_view text) {
    if (std::find(list.begin(), list.end(), text) != list.end()) {
        return false;
    }
    list.emplace_back(text);
    return true;
}

void RemoveSelectedExclusions(WideStringList& list, const std::vector<bool>& selected) {
    WideStringList kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Entries past the end of a shorter flag list count as unselected, so they stay.
        if (i >= selected.size() || !selected[i]) {
            kept.push_back(std::move(list[i]));
        }
    }
    list = std::move(kept);
}

}  // namespace skivora
