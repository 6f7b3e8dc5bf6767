#include "engine/ApplicationNames.h"

#include "platform/LockNames.h"
#include "platform/Text.h"

namespace skivora {

bool IsPartialName(std::u16string_view lowerName) {
    for (const std::u16string_view suffix :
         {u".part", u".crdownload", u".download", u".partial", u".tmp"}) {
        if (lowerName.size() > suffix.size() && lowerName.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::u16string LockOwner(std::u16string_view name) {
    for (const auto& [prefix, suffix] : platform::LockForms) {
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            return std::u16string(
                name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
    }
    return {};
}

bool IsDownloadFor(std::u16string_view placeholder, std::u16string_view partial) {
    if (!IsPartialName(platform::LowerCase(partial))) {
        return false;
    }
    // The partial name starts with the placeholder's name up to its extension.
    const std::size_t dot = placeholder.find_last_of(u'.');
    const std::u16string_view stem = placeholder.substr(0, dot);
    return partial.size() > stem.size() && partial.starts_with(stem) &&
           partial[stem.size()] == u'.';
}

}  // namespace skivora
