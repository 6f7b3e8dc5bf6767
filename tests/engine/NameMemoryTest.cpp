#include <gtest/gtest.h>

#include "engine/NameMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using namespace std::chrono_literals;

// How a name comes after it went: as a new name, by a rename onto it, or by a rename from
// a hidden or partial name (a finished download or save).
enum class Coming { Created, Renamed, Finished };
// What the memory makes of it: the kept item saved again, a new item, or a name that
// went while it waited and is new however it comes.
enum class Verdict { Saved, New, NewAgain };

struct MemoryCase {
    const char* Title;
    std::chrono::milliseconds Memory;
    std::string Name;
    bool Kept;                               // on the Desktop at the start
    std::optional<NameMemory::Going> Going;  // how its name went, at the start
    std::chrono::milliseconds Later;         // when it comes
    Coming How;
    bool SameItem;  // the same item comes (it was renamed away and back)
    bool Pruned;    // the memory was pruned just before it came
    Verdict Expected;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.Title;
}

class NameMemoryRule : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(NameMemoryRule, TellsASaveFromANewItem) {
    const MemoryCase& c = GetParam();
    const ItemIdentity first{1, 7};
    const NameMemory::Clock::time_point start{};
    const std::u16string name = U16(c.Name);
    NameMemory memory(c.Memory);
    if (c.Kept) {
        memory.Restart({name}, {first});
    }
    if (c.Going) {
        memory.Went(name, start, *c.Going);
    }
    const auto now = start + c.Later;
    if (c.Pruned) {
        memory.Prune(now);
    }
    platform::ItemState state;
    state.Device = 1;
    state.Identity = c.SameItem ? first.second : first.second + 1;
    const Candidate item{platform::LowerCase(name), name, c.How != Coming::Created,
                         c.How == Coming::Finished};
    const Verdict verdict = memory.ComesAgainNew(name, now)       ? Verdict::NewAgain
                            : memory.SavedAgain(item, state, now) ? Verdict::Saved
                                                                  : Verdict::New;
    EXPECT_EQ(verdict, c.Expected);
}

constexpr NameMemory::Going KeptWent{};
constexpr NameMemory::Going WaitingWent{.Waiting = true};
constexpr NameMemory::Going HandedOnWent{.HandedOn = true};

const MemoryCase MemoryCases[] = {
    {"a kept name comes again at the memory's end", 1000ms, "plan.odt", true, KeptWent, 1000ms,
     Coming::Created, false, false, Verdict::Saved},
    {"a kept name comes again after the memory", 1000ms, "plan.odt", true, KeptWent, 1001ms,
     Coming::Created, false, false, Verdict::New},
    {"pruned at the memory's end", 1000ms, "plan.odt", true, KeptWent, 1000ms, Coming::Created,
     false, true, Verdict::Saved},
    {"no memory", 0ms, "plan.odt", true, KeptWent, 0ms, Coming::Created, false, false,
     Verdict::New},
    {"a waiting name comes again", 1000ms, "plan.odt", false, WaitingWent, 10ms, Coming::Renamed,
     false, false, Verdict::NewAgain},
    {"a handed-on item's name comes again", 1000ms, "plan.odt", true, HandedOnWent, 10ms,
     Coming::Created, false, false, Verdict::New},
    {"a download finishes under a kept name that went", 1000ms, "plan.odt", true, KeptWent, 10ms,
     Coming::Finished, false, false, Verdict::New},
    {"a kept document renamed away and back", 1000ms, "plan.odt", true, KeptWent, 10ms,
     Coming::Finished, true, false, Verdict::Saved},
    {"a kept partial file renamed away and back", 1000ms, "plan.tmp", true, KeptWent, 10ms,
     Coming::Finished, true, false, Verdict::New},
    {"a rename onto a kept item", 1000ms, "plan.odt", true, std::nullopt, 0ms, Coming::Renamed,
     false, false, Verdict::Saved},
};

INSTANTIATE_TEST_SUITE_P(Desktop, NameMemoryRule, ::testing::ValuesIn(MemoryCases));

}  // namespace
}  // namespace skivora::test
