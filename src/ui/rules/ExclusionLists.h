#pragma once

#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace skivora {

// The Files page's two exclusion lists (extensions and names) behave alike. Add appends
// the entry field's text as it is, untrimmed and unchecked, unless an entry is exactly
// the same, case included. Returns whether it appended.
bool AddExclusion(WideStringList& list, std::u16string_view text);

// Remove deletes the selected entries; it may empty the list.
void RemoveSelectedExclusions(WideStringList& list, const std::vector<bool>& selected);

}  // namespace skivora
