#pragma once

#include <string_view>
#include <utility>

namespace skivora::platform {

// The lock that an application on Linux keeps beside a document while it works on it,
// as the text before and after the document's name: LibreOffice's ".~lock.<name>#",
// Emacs's ".#<name>" and vim's ".<name>.swp". Written once, so that the look for a
// document's lock and the reading of a lock's name always know the same applications.
inline constexpr std::pair<std::u16string_view, std::u16string_view> LockForms[] = {
    {u".~lock.", u"#"}, {u".#", u""}, {u".", u".swp"}};

}  // namespace skivora::platform
