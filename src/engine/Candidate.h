#pragma once

#include <string>

namespace skivora {

// One new item of a batch. Name is the lower-cased name that the target side, the
// report and the note use; DesktopName is the name as recorded, which is what finds
// the item on a file system whose names differ by case.
struct Candidate {
    std::u16string Name;
    std::u16string DesktopName;
    // It came by a rename onto its name rather than as a new name.
    bool Renamed = false;
    // It came by a rename from a hidden or partial name: a download or a save that
    // finished, which is an arrival even where the name went a moment before.
    bool Finished = false;
};

// A name that came onto the Desktop or went from it, or an item there that a writer
// closed, in the order of the records.
struct NameChange {
    enum Kind { Went, Came, Closed };
    std::u16string Name;
    Kind What = Went;
};

}  // namespace skivora
