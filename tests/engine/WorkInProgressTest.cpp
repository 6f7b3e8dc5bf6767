/*
 * Replays a scripted series of folder news into a fresh WorkInProgress, then asks it about one
 * name: does a lock file hold it, and does it await a download. Single arrivals and departures go
 * through Count, while a full listing goes through Recount. The answers are read only after the
 * last piece of news, so the order within a script matters.
 */
#include <gtest/gtest.h>

#include "engine/WorkInProgress.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

struct AccountCase {
    const char* Title;
    // In order: "+name" came, "-name" went, "=a|b" the Desktop listed after lost news.
    std::vector<std::string> News;
    std::string Asked;  // a document, or an empty file
    bool Locked;
    bool AwaitsDownload;
};

void PrintTo(const AccountCase& c, std::ostream* os) {
    *os << c.Title;
}

// Splits at each bar and skips empty pieces. With no bar left, the end of the text serves as one,
// and stepping past it ends the loop: "plan.odt|.#plan.odt" has 19 characters, so the start goes
// 0, 9, 20.
std::vector<std::u16string> ListedNames(const std::string& listing) {
    std::vector<std::u16string> names;
    std::size_t from = 0;
    while (from <= listing.size()) {
        const std::size_t bar = std::min(listing.find('|', from), listing.size());
        if (bar > from) {
            names.push_back(U16(listing.substr(from, bar - from)));
        }
        from = bar + 1;
    }
    return names;
}

class WorkAccount : public ::testing::TestWithParam<AccountCase> {};

TEST_P(WorkAccount, FollowsTheNewsAndTheListingAfterLostNews) {
    const AccountCase& c = GetParam();
    WorkInProgress work;
    for (const std::string& news : c.News) {
        // The first character is the sign, so no piece of news may be empty.
        const std::string name = news.substr(1);
        if (news.front() == '=') {
            work.Recount(ListedNames(name));
        } else {
            work.Count(U16(name), news.front() == '+');
        }
    }
    EXPECT_EQ(work.HeldByLock(U16(c.Asked)), c.Locked);
    // Both questions are put to every case, so a lock must not pass for a download, nor a download
    // for a lock.
    EXPECT_EQ(work.AwaitsDownload(U16(c.Asked), platform::ItemState{}), c.AwaitsDownload);
}

// Names count once however often they are told: two arrivals and one departure of the same lock
// leave the document free, and a repeated departure must not use up another lock.
const AccountCase AccountCases[] = {
    {"a lock file holds its document", {"+.~lock.plan.odt#"}, "plan.odt", true, false},
    {"two applications' locks, one gone",
     {"+.~lock.plan.odt#", "+.#plan.odt", "-.#plan.odt"},
     "plan.odt",
     true,
     false},
    {"a rename onto a lock file already there, then it goes",
     {"+.~lock.plan.odt#", "+.~lock.plan.odt#", "-.~lock.plan.odt#"},
     "plan.odt",
     false,
     false},
    {"one lock file's going told twice, the other lock stays",
     {"+.~lock.plan.odt#", "+.plan.odt.swp", "-.~lock.plan.odt#", "-.~lock.plan.odt#"},
     "plan.odt",
     true,
     false},
    {"the lock went while news was lost", {"+.#plan.odt", "=plan.odt"}, "plan.odt", false, false},
    {"the lock came while news was lost", {"=plan.odt|.#plan.odt"}, "plan.odt", true, false},
    {"counted again, then the lock goes",
     {"+.#plan.odt", "=plan.odt|.#plan.odt", "-.#plan.odt"},
     "plan.odt",
     false,
     false},
    {"a download beside its empty file", {"+movie.x1Y2z3.iso.part"}, "movie.iso", false, true},
    {"a download in capitals", {"+Movie.X1Y2Z3.ISO.PART"}, "Movie.iso", false, true},
    {"the download finished",
     {"+movie.x1Y2z3.iso.part", "-movie.x1Y2z3.iso.part"},
     "movie.iso",
     false,
     false},
    {"partial names around it in order are other files'",
     {"+movie-old.part", "+movies.x1Y2z3.iso.part"},
     "movie.iso",
     false,
     false},
    {"the download went while news was lost",
     {"+movie.x1Y2z3.iso.part", "=movie.iso"},
     "movie.iso",
     false,
     false},
};

// The titles contain spaces, which test names cannot, so cases are numbered and PrintTo shows the
// title.
INSTANTIATE_TEST_SUITE_P(Desktop, WorkAccount, ::testing::ValuesIn(AccountCases));

}  // namespace
}  // namespace skivora::test
