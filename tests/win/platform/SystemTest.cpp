/*
 * Checks what platform reports about the machine and the account, where the exact values differ
 * between systems. The tests therefore compare properties, such as a closing delimiter or an
 * existing folder, or set two results against each other.
 */
#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "platform/Files.h"
#include "platform/RunningCopy.h"
#include "platform/System.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

TEST(WinSystem, KnownFoldersEndWithTheDelimiterAndExist) {
    for (const auto folder : {platform::KnownFolder::Desktop, platform::KnownFolder::Documents,
                              platform::KnownFolder::LocalAppData}) {
        const auto path = platform::QueryFolder(folder);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->back(), u'\\');
        EXPECT_TRUE(platform::FolderExists(*path)) << U8(*path);
    }
    EXPECT_EQ(platform::TempPath().back(), u'\\');
    EXPECT_TRUE(platform::FolderExists(platform::TempPath()));
}

TEST(WinSystem, TheAccountHasAName) {
    const auto name = platform::AccountName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

TEST(WinSystem, MidnightIsTheDateAlone) {
    const std::u16string midnight = platform::FormatTimeStamp({2024, 2, 29, 0, 0, 0});
    const std::u16string later = platform::FormatTimeStamp({2024, 2, 29, 13, 5, 9});
    EXPECT_FALSE(midnight.empty());
    // The date format isn't fixed here; only the space matters. For 13:05:09 the text must be the
    // midnight text, a space and then more.
    EXPECT_EQ(midnight.find(u' '), std::u16string::npos);
    EXPECT_EQ(later.substr(0, midnight.size() + 1), midnight + u" ");
}

TEST(WinSystem, OneRunningCopyPerSettingsFolder) {
    TempDir dir;
    EXPECT_EQ(platform::MarkRunningCopy(dir.Path16()), platform::CopyMark::Sole);
    // The second call comes from the same process, so the mark must outlast the call that set it.
    // A folder that doesn't exist gives Unknown, not Sole.
    EXPECT_EQ(platform::MarkRunningCopy(dir.Path16()), platform::CopyMark::AnotherRuns);
    EXPECT_EQ(platform::MarkRunningCopy(dir.Path16() + u"missing"), platform::CopyMark::Unknown);
}

}  // namespace
}  // namespace skivora::test
