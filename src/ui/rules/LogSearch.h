#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace skivora {

// The log page's search: where the search text next occurs in the shown log, ignoring
// case, from the selection [selectionStart, selectionStart + selectionLength).
// Down finds the first occurrence that begins at or after the selection's end; up
// finds the last one that ends at or before the selection's start. There is no wrap.
// Nothing is found for an empty search text.
//
// Case is ignored exactly as comparing platform::LowerCase of the search text with
// platform::LowerCase of the part of the log searched (everything after the selection,
// or everything before it) would: a surrogate pair cut by the selection is two lone
// surrogates there, and lone surrogates only match themselves. The log is read in
// place, never copied, so a search costs no memory in proportion to the log.
// A found occurrence is as long as the search text.
std::optional<std::size_t> FindInLog(std::u16string_view log, std::u16string_view searchText,
                                     std::size_t selectionStart, std::size_t selectionLength,
                                     bool up);

}  // namespace skivora
