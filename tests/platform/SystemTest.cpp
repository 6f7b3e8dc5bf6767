/*
 * Checks the folder, account, clock and time stamp queries against the environment, the password
 * database and the C library. The expected values come from case tables or a second route, such as
 * gmtime_r on a shifted time. Environment, time zone and locale belong to the whole process, so
 * they are changed through objects tied to a scope, and their order of construction and
 * destruction matters.
 */
#include "platform/System.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

using test::U16;

// An empty optional stays empty, so a query without a result compares unequal to a string instead
// of being dereferenced.
std::optional<std::string> U8(const std::optional<std::u16string>& text) {
    return text ? std::optional<std::string>(test::U8(*text)) : std::nullopt;
}

std::string PasswdHome() {
    const passwd* account = getpwuid(geteuid());
    return account != nullptr ? account->pw_dir : "";
}

struct FolderCase {
    const char* name;
    std::optional<std::string> userDirs;      // nullopt: no user-dirs.dirs at all
    std::optional<std::string> dataHome;      // relative to the home unless absolute
    std::string desktop, documents, appData;  // "~/" stands for the fake home
};

TEST(SystemTest, KnownFoldersFollowUserDirsAndDataHome) {
    // The localised case allows spaces around the equals sign and skips the commented line. In the
    // escapes case the backslashes go, leaving My "Desk", and "$HOME/" gives the home with a
    // single slash. In the last case a relative path, an unquoted value and the longer name
    // XDG_DESKTOPX_DIR are all passed over, so the defaults hold.
    const std::vector<FolderCase> cases = {
        {"default", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
         std::nullopt, "~/Desktop/", "~/Documents/", "~/.local/share/"},
        {"no file", std::nullopt, std::nullopt, "~/Desktop/", "~/Documents/", "~/.local/share/"},
        {"localised and absolute",
         "# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n"
         "  XDG_DESKTOP_DIR = \"$HOME/Schreibtisch\"\n"
         "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n",
         "/srv/data/", "~/Schreibtisch/", "/srv/docs/", "/srv/data/"},
        {"last line wins, escapes, home itself",
         "XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
         std::nullopt, "~/My \"Desk\"/", "~/", "~/.local/share/"},
        {"invalid values ignored",
         "XDG_DESKTOP_DIR=\"relative/desk\"\nXDG_DOCUMENTS_DIR=$HOME/Unquoted\n"
         "XDG_DESKTOPX_DIR=\"/wrong\"\n",
         "relative/data", "~/Desktop/", "~/Documents/", "~/.local/share/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome home;
        const std::string dirs = home.Home() + ".config/user-dirs.dirs";
        if (c.userDirs) {
            test::WriteFileBytes(dirs, *c.userDirs);
        } else {
            std::filesystem::remove(dirs);
        }
        std::optional<test::ScopedEnv> data;
        if (c.dataHome) {
            // The value is set unchanged, so "relative/data" reaches the query, which must then
            // fall back to ~/.local/share/.
            data.emplace("XDG_DATA_HOME", *c.dataHome);
        }
        const auto expand = [&](const std::string& path) {
            return path.rfind("~/", 0) == 0 ? home.Home() + path.substr(2) : path;
        };
        EXPECT_EQ(U8(QueryFolder(KnownFolder::Desktop)), expand(c.desktop));
        EXPECT_EQ(U8(QueryFolder(KnownFolder::Documents)), expand(c.documents));
        EXPECT_EQ(U8(QueryFolder(KnownFolder::LocalAppData)), expand(c.appData));
    }
}

TEST(SystemTest, WithoutHomeTheAccountsHomeIsUsed) {
    test::FakeHome home;
    // An empty configuration folder so the real home's user-dirs.dirs stays out.
    test::ScopedEnv noHome("HOME", std::nullopt);
    test::ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    const std::string passwdHome = PasswdHome();
    if (passwdHome.empty()) {
        EXPECT_EQ(QueryFolder(KnownFolder::Desktop), std::nullopt);
        EXPECT_EQ(HomePath(), u"");
        return;
    }
    std::filesystem::remove(home.Home() + ".config/user-dirs.dirs");
    // The root folder already ends in its delimiter: "/" stays "/", while "/root" becomes
    // "/root/".
    const std::string base = passwdHome == "/" ? "/" : passwdHome + "/";
    EXPECT_EQ(U8(QueryFolder(KnownFolder::Desktop)), base + "Desktop/");
    EXPECT_EQ(U8(QueryFolder(KnownFolder::LocalAppData)), base + ".local/share/");
    EXPECT_EQ(test::U8(HomePath()), base);

    // An absolute entry needs no home at all.
    test::WriteFileBytes(home.Home() + ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/desk\"\n");
    EXPECT_EQ(U8(QueryFolder(KnownFolder::Desktop)), "/desk/");
}

TEST(SystemTest, HomeAndTempEndWithADelimiter) {
    test::FakeHome home;
    EXPECT_EQ(HomePath(), U16(home.Home()));
    {
        test::ScopedEnv slashed("HOME", "/home/someone/");
        EXPECT_EQ(HomePath(), u"/home/someone/");
    }
    EXPECT_EQ(TempPath(), U16(home.Temp()));
    {
        test::ScopedEnv noTemp("TMPDIR", std::nullopt);
        EXPECT_EQ(TempPath(), u"/tmp/");
    }
    {
        // A variable that is set but empty has to count as unset, or the path would lose its
        // folder.
        test::ScopedEnv emptyTemp("TMPDIR", "");
        EXPECT_EQ(TempPath(), u"/tmp/");
    }
}

TEST(SystemTest, AccountNameComesFromThePasswordDatabase) {
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    test::ScopedEnv user("USER", "somebody-else");
    EXPECT_EQ(U8(AccountName()), std::string(account->pw_name));
}

TEST(SystemTest, TickCountCountsMilliseconds) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t first = TickCount();
    ASSERT_TRUE(test::WaitUntil([&] {
        // The counter may wrap between the readings, and signed subtraction would then overflow.
        // From 2147483600, 100 ms later reads -2147483596; the unsigned difference is still 100.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(TickCount()) -
                                         static_cast<std::uint32_t>(first)) >= 100;
    }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // One millisecond is allowed for rounding: a first reading of 10 may be taken at 10.9 ms, and
    // 110 is reached 99.1 ms later.
    EXPECT_GE(elapsed.count(), 99);
    EXPECT_LT(elapsed.count(), 5000);
}

// localtime_r reads TZ only when tzset asks it to, so both changes are announced.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedZone() {
        env_.reset();
        tzset();
    }

private:
    // Held in an optional so that the destructor can end it before calling tzset. A plain member
    // would be restored only after the destructor body, and tzset would read the changed zone
    // again.
    std::optional<test::ScopedEnv> env_;
};

TEST(SystemTest, NowIsLocalTime) {
    // Five hours east of UTC, so a clock read as UTC shows up.
    ScopedZone zone("XYZ-5");
    const time_t before = time(nullptr);
    const LocalTime now = Now();
    const time_t after = time(nullptr);
    bool matched = false;
    // The clock may move on between the calls, so any second from before to after is accepted.
    for (time_t t = before; t <= after; ++t) {
        // A TZ offset is what must be added to local time to reach UTC, so -5 means five hours
        // ahead. Shifting and then reading as UTC gives the expected time without using the zone:
        // time 0 becomes 05:00.
        const time_t shifted = t + 5 * 3600;
        tm utc{};
        gmtime_r(&shifted, &utc);
        matched = matched || (now.Year == utc.tm_year + 1900 && now.Month == utc.tm_mon + 1 &&
                              now.Day == utc.tm_mday && now.Hour == utc.tm_hour &&
                              now.Minute == utc.tm_min && now.Second == utc.tm_sec);
    }
    EXPECT_TRUE(matched) << now.Year << "-" << now.Month << "-" << now.Day << " " << now.Hour << ":"
                         << now.Minute << ":" << now.Second;
}

class ScopedLocale {
public:
    // A later setlocale call may overwrite the string this one returns, so the name is copied
    // before the change. If the change fails, the locale stays as it was.
    explicit ScopedLocale(const char* name) : old_(setlocale(LC_ALL, nullptr)) {
        ok_ = setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { setlocale(LC_ALL, old_.c_str()); }
    bool Ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

TEST(SystemTest, TimeStampUsesTheLocaleAndDropsMidnight) {
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    // The time is left out only when hour, minute and second are all 0; one second past midnight
    // brings it back.
    const std::vector<std::pair<LocalTime, std::u16string>> cases = {
        {{2006, 12, 14, 17, 1, 2}, u"12/14/06 17:01:02"},
        {{2006, 12, 14, 0, 0, 0}, u"12/14/06"},
        {{2006, 12, 14, 0, 0, 1}, u"12/14/06 00:00:01"},
        {{2000, 1, 2, 23, 59, 59}, u"01/02/00 23:59:59"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(FormatTimeStamp(time), text);
    }
}

TEST(SystemTest, TimeStampFollowsAnotherLocale) {
    ScopedLocale locale("de_DE.UTF-8");
    if (!locale.Ok()) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    EXPECT_EQ(FormatTimeStamp({2006, 12, 14, 17, 1, 2}), u"14.12.2006 17:01:02");
}

}  // namespace
}  // namespace skivora::platform
