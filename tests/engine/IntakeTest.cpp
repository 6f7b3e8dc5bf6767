/*
 * Checks which names a worker picks out of a batch of Desktop change records, before anything is
 * moved. Each case turns its records into a batch, gives the worker the batch and calls only the
 * picking step with settings built from the case. The names left in the worker's list are then
 * compared with the expected ones. Nothing is created on disk for the items, so the choice has to
 * come from the records and patterns alone.
 */
#include <gtest/gtest.h>

#include "engine/MoveFileThread.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using platform::ActionAdded;
using platform::ActionRemoved;
using platform::ActionRenamedNewName;
using platform::ActionRenamedOldName;

struct Record {
    std::uint32_t Action;
    std::string Name;
};

struct IntakeCase {
    const char* Title;
    std::vector<Record> Records;
    bool MoveRenamed;
    // An empty list here or in ExcludedFiles stands for the first-run patterns, so a case cannot
    // ask for no patterns at all. A case that replaces one list still runs with the first-run
    // patterns of the other.
    std::vector<std::string> ExcludedExt;    // empty: the first-run list
    std::vector<std::string> ExcludedFiles;  // empty: the first-run list
    std::vector<std::string> Expected;       // lower-cased candidate names
};

void PrintTo(const IntakeCase& c, std::ostream* os) {
    *os << c.Title;
}

const std::vector<std::string> FirstRunExt = {"*.dlm", "*.lnk", "*.Getright"};
// The closing .* is cut off and the rest is matched as a beginning: "New Folder.*" becomes "New
// Folder", which also keeps "New Folder (2)" on the Desktop.
const std::vector<std::string> FirstRunFiles = {"New Text Document.*", "New Wordpad Document.*",
                                                "New Rich Text Document.*", "New Shortcut.*",
                                                "New Folder.*"};

class Intake : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(Intake, TakesExactlyTheNewItemsThatNoPatternKeeps) {
    const IntakeCase& c = GetParam();
    TransferSettings settings;
    settings.MoveRenamed = c.MoveRenamed;
    for (const auto& p : c.ExcludedExt.empty() ? FirstRunExt : c.ExcludedExt) {
        settings.ExcludedExt.push_back(U16(p));
    }
    for (const auto& p : c.ExcludedFiles.empty() ? FirstRunFiles : c.ExcludedFiles) {
        settings.ExcludedFiles.push_back(U16(p));
    }
    // Records keep the order of the case, which matters for renames: an old name tells how to
    // judge the new name that follows it.
    platform::ChangeBatch batch;
    for (const Record& r : c.Records) {
        platform::AppendChangeRecord(batch, r.Action, U16(r.Name));
    }

    FakeHome home;
    TOptions options;
    platform::StopSignal stop;
    ThreadSet threads;
    TFileMove worker(EngineContext{options, threads, stop, nullptr}, std::move(batch));
    worker.TakeCandidates(settings);

    std::vector<std::string> names;
    for (const Candidate& candidate : worker.FileList) {
        names.push_back(U8(candidate.Name));
    }
    // Order and repeats count: a name added twice must be listed twice.
    EXPECT_EQ(names, c.Expected);
}

// The file pattern "report" loses two characters and becomes "repo", so it keeps repo.zip and
// report.pdf but not rep.txt. Extensions match by their beginning as well, so "*.dlm" also keeps
// setup.dlmx. With MoveRenamed off, a new name is still taken when the old one was hidden or a
// partial download, as from Film.mkv.part to Film.mkv; Draft.txt to Final.txt is not, nor is a new
// name without an old one. With it on, a name given back from a parking name is still left out.
const IntakeCase Cases[] = {
    {"added", {{ActionAdded, "Invoice.PDF"}}, false, {}, {}, {"invoice.pdf"}},
    {"shortcut", {{ActionAdded, "Shortcut to Tool.lnk"}}, true, {}, {}, {}},
    {"extension prefix", {{ActionAdded, "setup.dlmx"}}, false, {}, {}, {}},
    {"new folder", {{ActionAdded, "New Folder"}}, false, {}, {}, {}},
    {"new folder 2", {{ActionAdded, "New Folder (2)"}}, false, {}, {}, {}},
    {"new text document", {{ActionAdded, "New Text Document.txt"}}, false, {}, {}, {}},
    {"renamed, not wanted", {{ActionRenamedNewName, "Notes.txt"}}, false, {}, {}, {}},
    {"renamed, wanted", {{ActionRenamedNewName, "Notes.txt"}}, true, {}, {}, {"notes.txt"}},
    {"parking name", {{ActionRenamedNewName, "~dtrename12345_photos"}}, true, {}, {}, {}},
    {"name given back from a parking name",
     {{ActionRenamedOldName, "~dtrename12345_photos"}, {ActionRenamedNewName, "Photos"}},
     true,
     {},
     {},
     {}},
    {"renamed from another name, wanted",
     {{ActionRenamedOldName, "Draft"}, {ActionRenamedNewName, "Photos"}},
     true,
     {},
     {},
     {"photos"}},
    {"no extension", {{ActionAdded, "readme"}}, false, {}, {}, {"readme"}},
    {"removals and old names only",
     {{ActionRemoved, "a.txt"}, {ActionRenamedOldName, "b.txt"}},
     true,
     {},
     {},
     {}},
    {"same name twice",
     {{ActionAdded, "a.txt"}, {ActionAdded, "a.txt"}},
     false,
     {},
     {},
     {"a.txt", "a.txt"}},
    {"created and renamed in one batch",
     {{ActionAdded, "Draft.txt"},
      {ActionRenamedOldName, "Draft.txt"},
      {ActionRenamedNewName, "Final.txt"}},
     true,
     {},
     {},
     {"draft.txt", "final.txt"}},
    {"pattern without .* loses its last two characters",
     {{ActionAdded, "repo.zip"}, {ActionAdded, "report.pdf"}, {ActionAdded, "rep.txt"}},
     false,
     {},
     {"report"},
     {"rep.txt"}},
    {"* keeps everything", {{ActionAdded, "a.txt"}, {ActionAdded, "readme"}}, false, {"*"}, {}, {}},
    {"*. keeps what has an extension",
     {{ActionAdded, "a.txt"}, {ActionAdded, "readme"}, {ActionAdded, "dir.d\\x"}},
     false,
     {"*."},
     {},
     {"readme", "dir.d\\x"}},
    {"names in any script ignore case",
     {{ActionAdded, "ÄRGER.TXT"}, {ActionAdded, "Ärmel.txt"}},
     false,
     {},
     {"Ärger.*"},
     {"ärmel.txt"}},
    {"hidden items are the applications'",
     {{ActionAdded, ".~lock.Report.odt#"},
      {ActionAdded, ".#notes.txt"},
      {ActionAdded, ".notes.txt.swp"},
      {ActionRenamedNewName, ".hidden"}},
     true,
     {},
     {},
     {}},
    {"a finished download arrives whatever renamed items do",
     {{ActionRenamedOldName, "Film.mkv.part"},
      {ActionRenamedNewName, "Film.mkv"},
      {ActionRenamedOldName, "Unconfirmed 1.crdownload"},
      {ActionRenamedNewName, "paper.pdf"},
      {ActionRenamedOldName, ".saving.tmp"},
      {ActionRenamedNewName, "saved.txt"},
      {ActionRenamedOldName, "Draft.txt"},
      {ActionRenamedNewName, "Final.txt"},
      {ActionRenamedNewName, "orphan.txt"}},
     false,
     {},
     {},
     {"film.mkv", "paper.pdf", "saved.txt"}},
    {"a save finished under a hidden name arrives whatever renamed items do",
     {{ActionRenamedOldName, ".goutputstream-7XQ1ZZ"}, {ActionRenamedNewName, "notes.txt"}},
     false,
     {},
     {},
     {"notes.txt"}},
    {"patterns of two characters or fewer match nothing",
     {{ActionAdded, "x.txt"}},
     false,
     {"", "*.zip"},
     {".*", "x"},
     {"x.txt"}},
};

// GoogleTest accepts only letters, digits and underscores in these names, so "new folder 2"
// becomes new_folder_2. Titles must stay distinct after this replacement, because duplicate test
// names are refused.
INSTANTIATE_TEST_SUITE_P(Batches, Intake, ::testing::ValuesIn(Cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.Title; *p; ++p) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

}  // namespace
}  // namespace skivora::test
