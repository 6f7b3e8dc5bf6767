#pragma once

#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace skivora {

// The Files page's two exclusion lists (extensions and names) behave alike. Add appends
// the entry field's text as it is, untrimmed and unchecked, unless an entry is exactly
// the same, case included. Returns whether it appended.
bool AddExclusion(WideStringList& list, std::u16string_view text);

// Shown under the two lists: what always stays, whatever the lists hold, and is never
// named in the log, so that a user who misses such an item knows why.
inline constexpr std::u16string_view KeptItemsNote =
    u"Always left on the Desktop, without a log line: hidden items, unfinished downloads "
    u"(.part, .crdownload, .download, .partial, .tmp) and documents an application has "
    u"locked.";

// Remove deletes the selected entries; it may empty the list.
void RemoveSelectedExclusions(WideStringList& list, const std::vector<bool>& selected);

}  // namespace skivora
