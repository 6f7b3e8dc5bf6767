/*
 * Sorts names by their text alone, without looking at the file system: IsPartialName and LockOwner
 * test prefixes and suffixes, and DownloadFor searches with the stem from PlaceholderStem.
 */
#include "engine/ApplicationNames.h"

#include "platform/LockNames.h"

namespace skivora {

bool IsPartialName(std::u16string_view lowerName) {
    for (const std::u16string_view suffix :
         {u".part", u".crdownload", u".download", u".partial", u".tmp"}) {
        // Strictly longer, so a bare ".part" is no partial name.
        if (lowerName.size() > suffix.size() && lowerName.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::u16string LockOwner(std::u16string_view name) {
    for (const auto& [prefix, suffix] : platform::LockForms) {
        // The length test keeps prefix and suffix from overlapping and the owner from being empty.
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            return std::u16string(
                name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
    }
    return {};
}

// Without a dot the whole name is the stem; the view points into the argument.
std::u16string_view PlaceholderStem(std::u16string_view placeholder) {
    return placeholder.substr(0, placeholder.find_last_of(u'.'));
}

bool DownloadFor(std::u16string_view placeholder, const std::set<std::u16string>& partialNames) {
    // The dot keeps "movie2.iso.part" from matching "movie.iso".
    const std::u16string prefix = std::u16string(PlaceholderStem(placeholder)) + u'.';
    const auto first = partialNames.lower_bound(prefix);
    return first != partialNames.end() && first->starts_with(prefix);
}

}  // namespace skivora
