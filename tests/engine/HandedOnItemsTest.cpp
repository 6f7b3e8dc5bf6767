/*
 * Checks how long a table of handed-on names keeps an item whose going is never seen, and that a
 * close noted for the item is forgotten together with it.
 */
#include <gtest/gtest.h>

#include "engine/HandedOnItems.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using namespace std::chrono_literals;

struct HandedOnCase {
    const char* Title;
    std::chrono::milliseconds Memory;
    bool HandedOn;                    // at the start
    std::chrono::milliseconds Later;  // when the table is pruned; a writer closed it before
    bool Known;                       // still handed on after
    bool ClosedMeanwhile;             // comes back with the close remembered
};

void PrintTo(const HandedOnCase& c, std::ostream* os) {
    *os << c.Title;
}

class HandedOnRule : public ::testing::TestWithParam<HandedOnCase> {};

TEST_P(HandedOnRule, ForgetsAnItemWhoseGoingIsNeverSeen) {
    const HandedOnCase& c = GetParam();
    // Times are passed in rather than read from a clock, so a case spanning 100 seconds needs no
    // waiting.
    const HandedOnItems::Clock::time_point start{};
    HandedOnItems items(c.Memory);
    if (c.HandedOn) {
        items.Hand(u"report.pdf", start);
    }
    items.Closed(u"report.pdf");
    items.Prune(start + c.Later);
    EXPECT_EQ(items.Has(u"report.pdf"), c.Known);
    EXPECT_EQ(items.TakeBack(u"report.pdf"), c.ClosedMeanwhile);
}

// A memory shorter than a minute still lasts a minute: with 1000 ms the item stands at 60000 ms
// and is gone at 60001. A memory of 120000 ms outlasts that minute, so the item stands at 100000.
const HandedOnCase HandedOnCases[] = {
    {"a short memory: kept a minute", 1000ms, true, 60000ms, true, true},
    {"a short memory: forgotten after a minute, its close with it", 1000ms, true, 60001ms, false,
     false},
    {"a long memory: kept as long", 120000ms, true, 100000ms, true, true},
};

INSTANTIATE_TEST_SUITE_P(Settle, HandedOnRule, ::testing::ValuesIn(HandedOnCases));

}  // namespace
}  // namespace skivora::test
