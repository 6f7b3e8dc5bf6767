#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace skivora {

// The items the settle queue handed on to be moved, until their going is seen or they
// come back to it: their going is the program's own doing, not a save. One whose going
// is never seen (its move failed) is forgotten after a while, so that the table cannot
// grow without end.
class HandedOnItems {
public:
    using Clock = std::chrono::steady_clock;

    // memory is how long a name that went is remembered; a handed-on item is kept at
    // least as long, and at least a minute.
    explicit HandedOnItems(std::chrono::milliseconds memory);

    void Hand(const std::u16string& name, Clock::time_point now);
    bool Has(const std::u16string& name) const;
    // Adds the name of every item handed on and not yet gone.
    void AddNamesTo(std::unordered_set<std::u16string>& names) const;
    // A writer closed the item: if it was handed on and comes back found in use, it
    // waits no longer than the settle period.
    void Closed(const std::u16string& name);
    // Its name went; true when the item was handed on.
    bool Went(const std::u16string& name);
    // It came back to the queue; true when a writer closed it meanwhile.
    bool TakeBack(const std::u16string& name);

    // The Desktop was made again: a close seen in the old one tells nothing of the new.
    // The moves under way still end in a going of their own doing.
    void Restart();
    void Prune(Clock::time_point now);

private:
    const std::chrono::milliseconds remembered_;
    std::unordered_map<std::u16string, Clock::time_point> handedOn_;
    // Handed-on items that a writer closed meanwhile: if found in use, not for long.
    std::unordered_set<std::u16string> closedMeanwhile_;
};

}  // namespace skivora
