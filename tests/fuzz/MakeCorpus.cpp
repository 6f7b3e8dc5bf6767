// Writes the starting corpus from the program's own code: the settings file that a first
// start writes and one saved with awkward values, and change records that a real watch
// delivered for real file operations. Run as `fuzz_corpus <corpus folder>`; the result
// is kept in tests/fuzz/corpus/, so this only runs again when a format changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzHome.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Watch.h"
#include "settings/Options.h"

namespace skivora::fuzz {
namespace {

// Leaves through exit, not abort, so the handlers registered with atexit still run and the private
// home is removed after a failure too.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_corpus: %s\n", what.c_str());
    std::exit(1);
}

void Write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        Fail("cannot write " + path.string());
    }
}

std::string Read(const std::u16string& path) {
    std::string bytes;
    if (platform::ReadWholeFile(path, bytes) != 0) {
        Fail("cannot read " + platform::ToNative(path));
    }
    return bytes;
}

void Touch(const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("cannot create " + path);
    }
    close(fd);
}

void Rename(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        Fail("cannot rename " + from);
    }
}

// The order matters: the first-run file is copied before Save writes over the same path, and the
// other encodings are then derived from the saved bytes.
void Settings(const std::filesystem::path& corpus) {
    TOptions options;
    Write(corpus / "first-run.xml", Read(options.SettingsPath()));

    // The byte FF never occurs in UTF-8, and &, < and > have to be escaped in XML, so one value
    // tries both the name codec and the writer's escaping.
    options.DestinationFolder = platform::FromNative("/home/u/Moved \xff & <x>/");
    // C3 opens a two-byte sequence that the bracket does not continue; the entries after it are a
    // lone space and an empty string, which a reader could easily trim or drop.
    options.AlternateFolders = {platform::FromNative("/media/disk/\xc3(odd"), u" ", u""};
    options.ExcludedExt.push_back(u"*.crdownload");
    options.ExcludedFiles.push_back(u"~$*.*");
    options.MoveFolder = true;
    options.MoveFolderDelay = -1;
    options.QuickNote = true;
    if (!options.Save()) {
        Fail("cannot save the settings");
    }
    const std::string saved = Read(options.SettingsPath());
    Write(corpus / "saved-awkward.xml", saved);

    // The 8-bit forms that a hand-edited file takes.
    const std::string utf8 = platform::ToNative(platform::FromUtf16Le(saved.substr(2)));
    Write(corpus / "utf8-bom.xml", "\xEF\xBB\xBF" + utf8);
    Write(corpus / "utf8-declared.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + utf8);
    // No byte order mark and no declaration, and E4 followed by a plain letter is not valid UTF-8.
    // The delay is one more than a signed 32-bit integer can hold.
    Write(corpus / "latin1.xml",
          "<Skivora><DestinationFolder>/home/u/\xe4rger/</DestinationFolder>"
          "<MoveFolderDelay>2147483648</MoveFolderDelay><RenameFile>no</RenameFile>"
          "</Skivora>");
    // Starts after the two-byte mark of the saved file and swaps each pair, so that 3C 00 becomes
    // 00 3C behind the big-endian mark FE FF.
    std::string bigEndian = "\xFE\xFF";
    for (std::size_t i = 2; i + 1 < saved.size(); i += 2) {
        bigEndian += saved[i + 1];
        bigEndian += saved[i];
    }
    Write(corpus / "utf16be.xml", bigEndian);
}

// The watch is opened before the first file is touched, since it can only report what happens
// afterwards. Each take then stores what one Read delivers for the operations just before it.
void ChangeRecords(const std::filesystem::path& corpus) {
    const FuzzHome& home = FuzzHome::Enter();
    const std::string desktop = home.Desktop();
    const std::string outside = home.Home() + "tmp/";
    platform::FolderWatch watch;
    if (watch.Open(platform::FromNative(desktop)) != 0) {
        Fail("cannot watch " + desktop);
    }
    platform::StopSignal stop;
    int count = 0;
    auto take = [&](const char* title) {
        platform::ChangeBatch batch;
        platform::ErrorCode error = 0;
        if (watch.Read(batch, error, stop) != platform::FolderWatch::Result::Batch) {
            Fail(std::string("no batch for ") + title);
        }
        // Flags 0: a raw batch, MoveRenamed off, first-run patterns.
        std::string bytes(1, '\0');
        // The fuzz target strips the flags byte and copies the rest into a batch unchanged, so the
        // records go in exactly as the watch gave them.
        bytes.append(reinterpret_cast<const char*>(batch.data()), batch.size());
        Write(corpus / (std::to_string(++count) + "-" + title), bytes);
    };

    Touch(desktop + "report.pdf");
    take("added");
    Rename(desktop + "report.pdf", desktop + "Report (final).pdf");
    take("renamed");
    Touch(desktop + ".~lock.letter.odt#");
    Touch(desktop + "letter.odt.part");
    Touch(desktop + "New Folder.txt");
    Touch(desktop + "na\xefve \xff.txt");
    take("several");
    Touch(outside + "in.txt");
    // Both folders lie in the private home, so rename works between them, but only one end of each
    // move is inside the watched folder.
    Rename(outside + "in.txt", desktop + "in.txt");
    Rename(desktop + "in.txt", outside + "out.txt");
    unlink((desktop + "report.pdf").c_str());
    unlink((desktop + "Report (final).pdf").c_str());
    take("in-out-removed");

    // A list to build (flags 2): an added name, a rename pair, an unknown action.
    using namespace std::string_view_literals;
    // After the flags come action 1 with two units (ab), 4 with x, 5 with y, and 3 with no units.
    // The literal is split because a hex escape would swallow a following a, and the sv suffix
    // keeps the embedded zero bytes.
    Write(corpus / "built-list",
          "\x02\x01\x02"
          "a\0b\0\x04\x01"
          "x\0\x05\x01"
          "y\0\x03\x00"sv);
}

// Each entry is a whole input, which the codec target tries both as bytes and as UTF-16LE. For
// example, C0 AF is a slash spelled in two bytes, F4 90 80 80 would be 110000 hex, just past the
// last code point, and the escape pair is DCC3 DCA4, whose low bytes C3 A4 together form one valid
// character.
void Names(const std::filesystem::path& corpus) {
    const std::vector<std::pair<const char*, std::string>> names = {
        {"plain", "report.pdf"},
        {"utf8", "\xc3\xa4rger \xe2\x82\xac \xf0\x9f\x98\x80.txt"},
        {"stray-bytes",
         "a\xff\xfe"
         "b\x80"},
        {"overlong", "\xc0\xaf\xe0\x80\xaf"},
        {"surrogate-bytes", "\xed\xa0\x80\xed\xb2\x80"},
        {"above-max", "\xf4\x90\x80\x80"},
        {"cut-short", "\xe2\x82x\xe2"},
        {"utf16-lone-high", std::string("a\0\x00\xd8", 4)},
        {"utf16-escape-pair", std::string("\xc3\xdc\xa4\xdc", 4)},
    };
    for (const auto& [title, bytes] : names) {
        Write(corpus / title, bytes);
    }
}

}  // namespace
}  // namespace skivora::fuzz

int main(int argc, char** argv) {
    using namespace skivora::fuzz;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_corpus <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    // Has to come before Settings constructs its TOptions, which would otherwise work on the
    // user's own settings file.
    FuzzHome::Enter();
    Settings(corpus / "settings");
    ChangeRecords(corpus / "change_records");
    Names(corpus / "name_codec");
    return 0;
}
