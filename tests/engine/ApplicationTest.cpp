#include <filesystem>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

struct LockCase {
    const char* Title;
    const char* Lock;  // beside Report.odt
    bool Link;         // Emacs's lock is a dangling symbolic link
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.Title;
}

class ApplicationLock : public EngineTest, public ::testing::WithParamInterface<LockCase> {};

// Linux applications close a document between saves and keep a lock file beside it
// instead: while the lock is there, the document is in use and stays, and the lock
// itself, a hidden item, is never taken.
TEST_P(ApplicationLock, KeepsTheDocumentInUseUntilTheLockGoes) {
    StartEngine();
    const std::string lock = Desktop() + GetParam().Lock;
    if (GetParam().Link) {
        fs::create_symlink("user@host.1234:1700000000", lock);
    } else {
        WriteFileBytes(lock, "lock");
    }
    WriteFileBytes(Desktop() + "Report.odt", "document");
    EXPECT_EQ(WaitForEntryNaming(u"report.odt"),
              (Entry{u">> Operation report for 1 files <<",
                     u"File: report.odt not moved. Error code: 16"}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "Report.odt"), "document");
    EXPECT_TRUE(fs::is_symlink(lock) || Exists(lock));
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{});

    // The application is done: the lock goes, and the next save is taken.
    fs::remove(lock);
    fs::rename(Desktop() + "Report.odt", home_.Home() + "Report.odt");
    fs::rename(home_.Home() + "Report.odt", Desktop() + "Report.odt");
    EXPECT_FALSE(WaitForEntryNaming(u"File: report.odt moved").empty());
}

INSTANTIATE_TEST_SUITE_P(Applications, ApplicationLock,
                         ::testing::Values(LockCase{"libreoffice", ".~lock.Report.odt#", false},
                                           LockCase{"emacs", ".#Report.odt", true},
                                           LockCase{"vim", ".Report.odt.swp", false}),
                         [](const auto& info) { return std::string(info.param.Title); });

}  // namespace
}  // namespace skivora::test
