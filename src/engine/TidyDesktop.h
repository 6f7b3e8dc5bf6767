#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Candidate.h"
#include "engine/ThreadSet.h"
#include "settings/Options.h"

namespace skivora {

// The items on the Desktop now that a batch would take had they just come: by the
// intake's rules (no hidden, unfinished or excluded name, none of the program's parking
// names) and by the settle queue's (no application's lock file, nor the document that
// one holds, nor an empty file that an unfinished download beside it will replace), a
// folder only while folders are moved. The names in waiting are left to the settle
// queue, which holds them. Whether a file is in use is not looked at here: the move
// finds that out, and leaves it.
// One listing and one look at each item, so a Desktop of many thousand items costs
// time in proportion; the program's stop ends the walk early with nothing.
std::vector<Candidate> TidyCandidates(const EngineContext& context,
                                      const TransferSettings& settings,
                                      const std::unordered_set<std::u16string>& waiting);

}  // namespace skivora
