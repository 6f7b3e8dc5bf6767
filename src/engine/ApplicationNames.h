#pragma once

#include <set>
#include <string>
#include <string_view>

namespace skivora {

// The names under which applications keep what they are still working on.

// A download or a save still being written: ".part", ".crdownload", ".download",
// ".partial" or ".tmp" at the end of the lower-cased name.
bool IsPartialName(std::u16string_view lowerName);

// The document that an application's lock file stands for, or empty for any other
// name: LibreOffice's ".~lock.<name>#", Emacs's ".#<name>", vim's ".<name>.swp".
std::u16string LockOwner(std::u16string_view name);

// A browser that keeps an empty file under the final name while it downloads into a
// partial file of its own ("movie.iso" beside "movie.x1Y2z3.iso.part"): a partial name
// is such a file for the placeholder when it starts with the placeholder's name up to
// its extension, which this returns, followed by a dot.
std::u16string_view PlaceholderStem(std::u16string_view placeholder);
// Whether one of the partial names, kept in name order, is such a download for the
// placeholder: in name order they sit together, so one search finds the first, however
// many names there are.
bool DownloadFor(std::u16string_view placeholder, const std::set<std::u16string>& partialNames);

}  // namespace skivora
