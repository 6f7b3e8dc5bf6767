/*
 * Checks how TOptions creates, reads, saves and publishes its settings, with a fake home folder
 * standing in for the user's. Constructing a TOptions is the main act: with no settings file it
 * looks up the system folders and writes the defaults, and with one it reads that file and leaves
 * it alone. A test therefore plants or saves a file first, constructs a TOptions after it, and
 * compares the stored fields with FirstRun or FullValues, adjusted for the case. The
 * SKIVORA_STORED_SETTINGS macro lists the stored fields, so both the failure output and the
 * one-change-at-a-time test follow that list. File contents are compared as raw bytes, which also
 * pins the encoding, the escaping and the line ends.
 */
#include "settings/Options.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace skivora {
namespace {

namespace fs = std::filesystem;
using test::U16;
using test::U8;

// Every field the settings file stores, so one comparison covers them all.
using Stored = StoredSettings;

// Without an overload of its own a bool would be promoted to an integer and print as 1 or 0.
void PrintValue(bool value, std::ostream* out) {
    *out << (value ? "true" : "false");
}
void PrintValue(std::int32_t value, std::ostream* out) {
    *out << value;
}
void PrintValue(const std::u16string& text, std::ostream* out) {
    *out << "\"" << U8(text) << "\"";
}
// Each entry is quoted so that blank and empty ones show in a failure: the entries "a" and ""
// print as {"a" "" }.
void PrintValue(const WideStringList& list, std::ostream* out) {
    *out << "{";
    for (const auto& entry : list) {
        *out << "\"" << U8(entry) << "\" ";
    }
    *out << "}";
}
// A rule prints as "*" -> "Folders" (folders); the last word appears only when the rule has
// Folders set.
void PrintValue(const SortRuleList& rules, std::ostream* out) {
    *out << "{";
    for (const auto& rule : rules) {
        *out << "\"" << U8(rule.Patterns) << "\" -> \"" << U8(rule.Subfolder) << "\""
             << (rule.Folders ? " (folders) " : " ");
    }
    *out << "}";
}

}  // namespace

// Found by GoogleTest beside the type it prints.
void PrintTo(const StoredSettings& s, std::ostream* out) {
// Expanded once for each stored setting, with PrintValue chosen by the field's type. A setting of
// a new type needs an overload above, and one of Changed below. PrintTo itself has to stay outside
// the unnamed namespace, because GoogleTest finds it by argument-dependent lookup in the namespace
// of StoredSettings; that is why the unnamed namespace is closed before it and opened again after.
#define SKIVORA_PRINT_SETTING(type, name, firstRun, element) \
    *out << " " #name "=";                                   \
    PrintValue(s.name, out);
    SKIVORA_STORED_SETTINGS(SKIVORA_PRINT_SETTING)
#undef SKIVORA_PRINT_SETTING
}

namespace {

Stored Read(const TOptions& o) {
    return o.Stored();
}

void Write(TOptions& o, const Stored& s) {
    o.SetStored(s);
}

// The Linux launcher (*.desktop) is kept on the Desktop as the Windows one (*.lnk) is.
#ifdef _WIN32
const WideStringList FirstRunExt = {u"*.dlm", u"*.lnk", u"*.Getright"};
#else
// The order counts here and in FirstRunFiles: lists are compared entry by entry, and the file is
// expected to hold the entries in the same order.
const WideStringList FirstRunExt = {u"*.dlm", u"*.lnk", u"*.desktop", u"*.Getright"};
#endif
const WideStringList FirstRunFiles = {u"New Text Document.*", u"New Wordpad Document.*",
                                      u"New Rich Text Document.*", u"New Shortcut.*",
                                      u"New Folder.*"};

// Every value written out, so that the defaults are checked rather than restated.
Stored FirstRun(const test::FakeHome& home) {
    // Designated initializers must follow the order in which StoredSettings declares its fields.
    // SortRules is not named and so stays an empty list, which is what a first run has.
    return {.DestinationFolder = U16(home.Documents() + "Skivora" + test::Delim),
            .MoveFolder = false,
            .MoveFolderDelay = 3000,
            .AlternateFolders = {},
            .QuickNote = false,
            .RenameFile = true,
            .RenameFolder = true,
            .MoveRenamed = false,
            .ShowIcon = true,
            .SaveNoteFiles = false,
            .ExcludedExt = FirstRunExt,
            .ExcludedFiles = FirstRunFiles,
            .NotifyAfterMove = false};
}

// What shows that a file was left alone: the same file, of the same kind and size (and,
// where the system has no file numbers at hand, last written at the same time).
struct FileState {
#ifdef _WIN32
    fs::file_type Type = fs::file_type::none;
    std::uintmax_t Size = 0;
    // Stands in for the file number: a file written again with the same length still shows a later
    // time.
    fs::file_time_type Written;
#else
    // Writing a new file and renaming it over the old one gives another number even when the bytes
    // are equal, so a needless save would show here.
    ino_t Inode = 0;
    // Holds the kind of file as well as its permission bits, so a pipe replaced by a regular file
    // does not compare equal.
    mode_t Mode = 0;
    off_t Size = 0;
#endif
    bool operator==(const FileState&) const = default;
};

// Looks at the file without opening it. One of the cases is a pipe that nobody writes, and opening
// that for reading in the usual way would block the test. Links are not followed for the kind, so
// a link is not taken for its target there.
FileState StateOf(const std::string& path) {
    FileState state;
#ifdef _WIN32
    state.Type = fs::symlink_status(path).type();
    state.Size = fs::file_size(path);
    state.Written = fs::last_write_time(path);
#else
    struct stat info {};
    // A failed call is recorded as a test failure but does not stop here; info was zeroed, so the
    // state returned then holds zeros rather than stray values.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    state.Inode = info.st_ino;
    state.Mode = info.st_mode;
    state.Size = info.st_size;
#endif
    return state;
}

// What ends a folder's path on this system.
std::u16string Sep() {
    return U16(test::Delim);
}

// The folders that FakeHome returns already end in the delimiter, so a name is appended to them
// directly.
std::string SettingsFile(const test::FakeHome& home) {
    return home.AppData() + "Skivora" + test::Delim + "Settings.xml";
}

// The file as the layout prescribes it: mark FF FE, UTF-16LE, every line ended by CR LF.
std::string FileBytes(const std::vector<std::string>& utf8Lines) {
    std::u16string text;
    for (const auto& line : utf8Lines) {
        text += U16(line) + u"\r\n";
    }
    // The single line "<a>" becomes FF FE, then 3C 00 61 00 3E 00, then 0D 00 0A 00. The last line
    // gets its CR LF too, so an expected file ends in a line end.
    return "\xFF\xFE" + test::Utf16Le(text);
}

// No call to Save is made: the constructor alone must create both folders and write the file. The
// first object is gone before the bytes are read and the second one starts, as it would be between
// two runs of the program.
TEST(OptionsTest, FirstRunCreatesFoldersAndWritesTheDefaults) {
    test::FakeHome home;
    {
        TOptions o;
        EXPECT_TRUE(fs::is_directory(home.AppData() + "Skivora"));
        EXPECT_TRUE(fs::is_directory(home.Documents() + "Skivora"));
        EXPECT_EQ(o.PersonalFolder, U16(home.Documents()));
        EXPECT_EQ(o.AppDataFolder, U16(home.AppData()));
        EXPECT_EQ(o.DesktopFolder, U16(home.Desktop()));
        EXPECT_EQ(o.TempFolder, U16(home.Temp()));
        EXPECT_EQ(Read(o), FirstRun(home));
        EXPECT_FALSE(o.Paused);
        // An ASSERT, because the next line goes through Logger and would crash the whole test
        // program if it were null.
        ASSERT_TRUE(o.Logger);
        EXPECT_EQ(o.Logger->FileName(), U16(home.AppData() + "Skivora" + test::Delim + "Log.txt"));
    }
    // NotifyAfterMove and SortRules have no lines here. Both are left out of the file while they
    // hold their first-run values, false and no rules, whereas the other lists are written as an
    // empty pair of tags.
    const std::string expected = FileBytes({
        "<Skivora>",
        "\t<DestinationFolder>" + home.Documents() + "Skivora" + test::Delim +
            "</DestinationFolder>",
        "\t<MoveFolder>false</MoveFolder>",
        "\t<MoveFolderDelay>3000</MoveFolderDelay>",
        "\t<AlternateFolders>",
        "\t</AlternateFolders>",
        "\t<QuickNote>false</QuickNote>",
        "\t<RenameFile>true</RenameFile>",
        "\t<RenameFolder>true</RenameFolder>",
        "\t<MoveRenamed>false</MoveRenamed>",
        "\t<ShowIcon>true</ShowIcon>",
        "\t<SaveNoteFiles>false</SaveNoteFiles>",
        "\t<ExcludedExt>",
        "\t\t<Ext>*.dlm</Ext>",
        "\t\t<Ext>*.lnk</Ext>",
#ifndef _WIN32
        "\t\t<Ext>*.desktop</Ext>",
#endif
        "\t\t<Ext>*.Getright</Ext>",
        "\t</ExcludedExt>",
        "\t<ExcludedFiles>",
        "\t\t<File>New Text Document.*</File>",
        "\t\t<File>New Wordpad Document.*</File>",
        "\t\t<File>New Rich Text Document.*</File>",
        "\t\t<File>New Shortcut.*</File>",
        "\t\t<File>New Folder.*</File>",
        "\t</ExcludedFiles>",
        "</Skivora>",
    });
    EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)), expected);

    // The second start reads the file instead of writing it again.
    TOptions again;
    EXPECT_EQ(Read(again), FirstRun(home));
    // The personal folder is filled in on a first run only, so an empty one proves that this start
    // took its values from the file. Equal values alone would not tell, since the file holds the
    // defaults. Other tests use the same sign.
    EXPECT_TRUE(again.PersonalFolder.empty());
}

// Each case is written by one object and read by another, so the values can only have travelled
// through the file. The destinations lie below the fake home because reading a settings file also
// creates the destination folder.
TEST(OptionsTest, SavedFieldsComeBackUnchanged) {
    struct Case {
        const char* name;
        // A function rather than a value, because the home folder is known only once the case's
        // own FakeHome exists.
        std::function<Stored(const std::u16string& home)> fields;
        std::vector<std::string> lines;  // the expected file, when the case pins it
    };
    const Case cases[] = {
        {"markup characters, non-ASCII and a negative delay",
         [](const std::u16string& h) {
             // Every switch and the delay differ from their first-run values, so a field that was
             // not saved would come back as its default and be noticed. The last alternate folder
             // holds U+1F600, which takes two UTF-16 units, D83D DE00, and must not be split or
             // altered.
             return Stored{.DestinationFolder = h + U16("\xC3\x84rger & <x>") + Sep(),
                           .MoveFolder = true,
                           .MoveFolderDelay = -250,
                           .AlternateFolders = {U16("/m\xC3\xBCll/\xE6\x96\x87\xE4\xBB\xB6/"),
                                                u"a&b>c<d/", U16("\xF0\x9F\x98\x80/")},
                           .QuickNote = true,
                           .RenameFile = false,
                           .RenameFolder = false,
                           .MoveRenamed = true,
                           .ShowIcon = false,
                           .SaveNoteFiles = true,
                           .ExcludedExt = {u"*.<tmp>", u"&"},
                           .ExcludedFiles = {u"x"},
                           .NotifyAfterMove = true};
         },
         {}},
        {"empty lists and the lowest delay",
         [](const std::u16string& h) {
             // An empty list must come back empty and not as the first-run patterns, so the file
             // has to tell an empty list from an absent one. INT_MIN has no positive counterpart
             // in 32 bits: a reader that parsed 2147483648 as an int and then negated it would
             // fail.
             return Stored{.DestinationFolder = h + u"plain" + Sep(),
                           .MoveFolder = false,
                           .MoveFolderDelay = INT_MIN,
                           .AlternateFolders = {},
                           .QuickNote = false,
                           .RenameFile = true,
                           .RenameFolder = true,
                           .MoveRenamed = false,
                           .ShowIcon = true,
                           .SaveNoteFiles = false,
                           .ExcludedExt = {},
                           .ExcludedFiles = {},
                           .NotifyAfterMove = false};
         },
         {}},
        // A raw carriage return would come back as a line feed.
        {"carriage return in a value",
         [](const std::u16string& h) {
             // XML line-end handling folds a raw CR LF into a single line feed, so the pair in
             // ExcludedFiles would lose a character unless the carriage return is written as a
             // character reference.
             return Stored{.DestinationFolder = h + u"two\rlines" + Sep(),
                           .MoveFolder = false,
                           .MoveFolderDelay = 1,
                           .AlternateFolders = {},
                           .QuickNote = false,
                           .RenameFile = true,
                           .RenameFolder = true,
                           .MoveRenamed = false,
                           .ShowIcon = true,
                           .SaveNoteFiles = false,
                           .ExcludedExt = {u"*.\r"},
                           .ExcludedFiles = {u"a\r\n.*"},
                           .NotifyAfterMove = false};
         },
         {}},
        // An undecodable byte in a folder name travels as a lone surrogate.
        {"lone surrogate and the highest delay",
         [](const std::u16string& h) {
             // DCE4 and DC80 are DC00 plus the bytes E4 and 80. A low surrogate without a high one
             // has no valid UTF-8 form, so the units must pass through saving and reading as they
             // are. The excluded extension is a single blank, which must be neither trimmed nor
             // dropped as empty.
             return Stored{.DestinationFolder = h + u"raw\xDCE4" + Sep(),
                           .MoveFolder = true,
                           .MoveFolderDelay = INT_MAX,
                           .AlternateFolders = {u"\xDC80"},
                           .QuickNote = false,
                           .RenameFile = false,
                           .RenameFolder = true,
                           .MoveRenamed = true,
                           .ShowIcon = false,
                           .SaveNoteFiles = false,
                           .ExcludedExt = {u" "},
                           .ExcludedFiles = {},
                           .NotifyAfterMove = false};
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome home;
        // Built from this case's home folder, so it has to follow the FakeHome above and is shared
        // by the writing and the reading part below.
        const Stored wanted = c.fields(U16(home.Home()));
        {
            TOptions o;
            Write(o, wanted);
            EXPECT_TRUE(o.Save());
        }
        TOptions reread;
        EXPECT_EQ(Read(reread), wanted);
        // Shows that the file was accepted. Had it been refused, the start would have counted as a
        // first run and filled this in.
        EXPECT_TRUE(reread.PersonalFolder.empty());
    }

    // The escaping itself, byte for byte.
    test::FakeHome home;
    {
        // A new home folder is needed, since the ones in the loop ended with their iterations.
        TOptions o;
        Write(o, cases[0].fields(U16(home.Home())));
        ASSERT_TRUE(o.Save());
    }
    // Only the markup characters are escaped: & becomes &amp;, < becomes &lt; and > becomes &gt;,
    // while letters outside ASCII are stored as themselves. The NotifyAfterMove line is present
    // because its value is true.
    EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)),
              FileBytes({
                  "<Skivora>",
                  "\t<DestinationFolder>" + home.Home() + "\xC3\x84rger &amp; &lt;x&gt;" +
                      test::Delim + "</DestinationFolder>",
                  "\t<MoveFolder>true</MoveFolder>",
                  "\t<MoveFolderDelay>-250</MoveFolderDelay>",
                  "\t<AlternateFolders>",
                  "\t\t<AltFolder>/m\xC3\xBCll/\xE6\x96\x87\xE4\xBB\xB6/</AltFolder>",
                  "\t\t<AltFolder>a&amp;b&gt;c&lt;d/</AltFolder>",
                  "\t\t<AltFolder>\xF0\x9F\x98\x80/</AltFolder>",
                  "\t</AlternateFolders>",
                  "\t<QuickNote>true</QuickNote>",
                  "\t<RenameFile>false</RenameFile>",
                  "\t<RenameFolder>false</RenameFolder>",
                  "\t<MoveRenamed>true</MoveRenamed>",
                  "\t<ShowIcon>false</ShowIcon>",
                  "\t<SaveNoteFiles>true</SaveNoteFiles>",
                  "\t<ExcludedExt>",
                  "\t\t<Ext>*.&lt;tmp&gt;</Ext>",
                  "\t\t<Ext>&amp;</Ext>",
                  "\t</ExcludedExt>",
                  "\t<ExcludedFiles>",
                  "\t\t<File>x</File>",
                  "\t</ExcludedFiles>",
                  "\t<NotifyAfterMove>true</NotifyAfterMove>",
                  "</Skivora>",
              }));
}

// A value unlike the one given, for each type a stored setting may have.
bool Changed(bool value) {
    return !value;
}
std::int32_t Changed(std::int32_t value) {
    // Returning a constant would give the same value back when that constant was passed in, so 7
    // turns into 8 and everything else, such as the first-run 3000, into 7.
    return value == 7 ? 8 : 7;
}
std::u16string Changed(const std::u16string& folder) {
    // The result still ends in the delimiter, so that reading it back has none to add: a folder
    // ending in Skivora/ becomes Skivora/changed/.
    return folder + u"changed" + Sep();
}
WideStringList Changed(WideStringList list) {
    // The list is a copy, and one more entry makes it differ from any list given, including an
    // empty one.
    list.push_back(u"added");
    return list;
}
SortRuleList Changed(SortRuleList rules) {
    // The added rule has to be one the reader accepts, with a pattern and a plain folder name. A
    // damaged rule would be dropped on reading and look like a lost setting.
    rules.push_back({u"*.added", u"Added", true});
    return rules;
}

// Each stored setting, changed alone from its first-run value, is read back from the
// file as saved; a rule of the file that loses a value (a switch that is on at first
// run but left out of the file while off) brings back the first-run one instead.
TEST(OptionsTest, EachSettingChangedAloneComesBackFromTheFile) {
    struct Change {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*apply)(StoredSettings&);
    };
    // The table is generated from the list of stored settings, so a setting added there is tested
    // here without a new row, as long as Changed takes its type.
    const Change changes[] = {
#define SKIVORA_CHANGE(type, name, firstRun, element) \
    {#name, [](StoredSettings& s) { s.name = Changed(s.name); }},
        SKIVORA_STORED_SETTINGS(SKIVORA_CHANGE)
#undef SKIVORA_CHANGE
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        test::FakeHome home;
        StoredSettings wanted;
        {
            TOptions o;
            // Starts from the values of a real first run, so that exactly one setting differs from
            // what the file would otherwise hold.
            wanted = o.Stored();
            change.apply(wanted);
            // Guards the test itself: if Changed returned an equal value, the round trip below
            // would pass without showing anything.
            ASSERT_FALSE(wanted == o.Stored());
            o.SetStored(wanted);
            ASSERT_TRUE(o.Save());
        }
        TOptions reread;
        EXPECT_TRUE(reread.Stored() == wanted);
    }
}

// Puts the byte order mark first and then each UTF-16 unit in the order the mark announces. U+00C4
// becomes C4 00 in little-endian and 00 C4 in big-endian; a character outside the 16-bit range
// gives two units, each swapped on its own.
std::string Utf16Bom(const std::string& utf8, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : U16(utf8)) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // The braces build a string from two characters, so a zero byte is kept. Going through a C
        // string would drop the zero half of every ASCII letter.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since it would match at each position
// and the loop would not end. When nothing matches, the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A complete file whose values all differ from the first-run ones, as a base for the
// cases below; $HOME stands for the fake home folder.
const std::string FullBody =
    "<Skivora><DestinationFolder>$HOME/dest/</DestinationFolder>"
    "<MoveFolder>true</MoveFolder><MoveFolderDelay>42</MoveFolderDelay>"
    "<AlternateFolders><AltFolder>/a/</AltFolder></AlternateFolders>"
    "<QuickNote>true</QuickNote><RenameFile>false</RenameFile>"
    "<RenameFolder>false</RenameFolder><MoveRenamed>true</MoveRenamed>"
    "<ShowIcon>false</ShowIcon><SaveNoteFiles>true</SaveNoteFiles>"
    "<ExcludedExt><Ext>*.e</Ext></ExcludedExt><ExcludedFiles><File>f</File></ExcludedFiles>"
    "</Skivora>";

// A body with $HOME filled in, and its destination ended as the system ends folders.
std::string WithHome(const std::string& body, const std::string& home) {
    // The inner replacement has to come first: the outer one also matches the start of $HOME/dest/
    // and would leave its closing slash as written instead of the system's delimiter. A body with
    // $HOME/gone/deeper/dest is touched by the outer one alone. The home passed in must end in a
    // delimiter.
    return Replace(Replace(body, "$HOME/dest/", home + "dest" + test::Delim), "$HOME/", home);
}

// What reading FullBody must give. FullBody has no elements for NotifyAfterMove and the sort
// rules, so these two stay false and empty. Tests change the result where their file departs from
// the base, so a change to FullBody has to be made here as well.
Stored FullValues(const std::string& home) {
    return Stored{.DestinationFolder = U16(home + "dest" + test::Delim),
                  .MoveFolder = true,
                  .MoveFolderDelay = 42,
                  .AlternateFolders = {u"/a/"},
                  .QuickNote = true,
                  .RenameFile = false,
                  .RenameFolder = false,
                  .MoveRenamed = true,
                  .ShowIcon = false,
                  .SaveNoteFiles = true,
                  .ExcludedExt = {u"*.e"},
                  .ExcludedFiles = {u"f"},
                  .NotifyAfterMove = false};
}

// Each case plants a file before the program starts and checks three things: the fields read, the
// snapshot published by the constructor, and that the file's bytes are unchanged afterwards.
TEST(OptionsTest, ReaderAcceptsWhatUsersAndOlderVersionsWrite) {
    struct Case {
        const char* name;
        // Turns the text into the bytes of the file; it receives the body with the home folder
        // already filled in.
        std::function<std::string(const std::string& body)> encode;
        std::string body;
        // Receives the values of FullBody and changes just those the case affects. The first-run
        // values are passed along for cases in which the reader falls back to them.
        std::function<void(Stored& expected, const Stored& firstRun)> adjust;
    };
    auto le = [](const std::string& b) { return Utf16Bom(b, false); };
    auto be = [](const std::string& b) { return Utf16Bom(b, true); };
    auto raw = [](const std::string& b) { return b; };
    auto none = [](Stored&, const Stored&) {};
    // Puts the given text in place of the 42. The whole text must be a number that fits in 32
    // bits: +2147483647 is read, while 2147483648, 12x, a leading blank and a lone sign all give
    // the first-run 3000.
    auto delay = [&](const std::string& text) {
        return Replace(FullBody, "<MoveFolderDelay>42<", "<MoveFolderDelay>" + text + "<");
    };
    // The case with odd letter case also shows that entries of a list may have any element name,
    // here x, e and q, and that y, T, n and NO count as booleans. In the nesting case the outer
    // QuickNote is true and the inner one false, and the outer wins because it comes first. In the
    // 8-bit case the lone byte C4 is not valid UTF-8 and is read as U+00C4.
    const std::vector<Case> cases = {
        {"the reference file", le, FullBody, none},
        {"UTF-16BE with its mark", be, FullBody, none},
        {"element names in any letter case", le,
         "<SKIVORA><destinationfolder>$HOME/dest/</destinationfolder>"
         "<MOVEFOLDER>Yes</MOVEFOLDER><movefolderdelay>42</movefolderdelay>"
         "<alternateFOLDERS><x>/a/</x></alternateFOLDERS><quicknote>True</quicknote>"
         "<renamefile>n</renamefile><RenameFOLDER>NO</RenameFOLDER><moverenamed>y</moverenamed>"
         "<showicon>False</showicon><savenotefiles>T</savenotefiles>"
         "<excludedext><e>*.e</e></excludedext><excludedfiles><q>f</q></excludedfiles></SKIVORA>",
         none},
        {"another root name, nesting, and the first match in document order wins", le,
         "<Config><Group><QuickNote>true</QuickNote>"
         "<Inner>" +
             Replace(FullBody, "<QuickNote>true</QuickNote>", "<QuickNote>false</QuickNote>") +
             "</Inner></Group></Config>",
         none},
        {"missing optional elements take their fallbacks", le,
         "<Skivora><DestinationFolder>$HOME/dest/</DestinationFolder>"
         "<QuickNote>true</QuickNote><MoveFolder>true</MoveFolder>"
         "<ExcludedExt><Ext>*.e</Ext></ExcludedExt></Skivora>",
         [](Stored& e, const Stored&) {
             // The switches and the delay fall back to their first-run values here. QuickNote,
             // MoveFolder and ExcludedExt are present in this file, so they keep what it says.
             e.MoveFolderDelay = 3000;
             e.AlternateFolders = {};
             e.RenameFile = true;
             e.RenameFolder = true;
             e.MoveRenamed = false;
             e.SaveNoteFiles = false;
             e.ShowIcon = true;
             // Spelled out instead of taken from FirstRunFiles, because the list used for an
             // absent element is not the same: its first pattern ends in .*t.
             e.ExcludedFiles = {u"New Text Document.*t", u"New Wordpad Document.*",
                                u"New Rich Text Document.*", u"New Shortcut.*", u"New Folder.*"};
         }},
        {"UTF-8 with mark and declaration", raw,
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
             Replace(FullBody, "/a/", "/\xC3\x84/\xE6\x96\x87/\xF0\x9F\x98\x80/"),
         [](Stored& e, const Stored&) {
             // Covers characters of two, three and four UTF-8 bytes; the last one becomes a
             // surrogate pair in memory.
             e.AlternateFolders = {U16("/\xC3\x84/\xE6\x96\x87/\xF0\x9F\x98\x80/")};
         }},
        {"UTF-8 with declaration only", raw,
         "<?xml version='1.0' encoding='utf-8'?>\r\n" + Replace(FullBody, "/a/", "/\xC3\x84/"),
         [](Stored& e, const Stored&) { e.AlternateFolders = {U16("/\xC3\x84/")}; }},
        {"UTF-16 declared in a file with a mark", le,
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + FullBody, none},
        {"8-bit file without declaration", raw, Replace(FullBody, "/a/", "/\xC4rger/"),
         [](Stored& e, const Stored&) { e.AlternateFolders = {U16("/\xC3\x84rger/")}; }},
        {"references decoded, unknown ones kept, blanks at the ends kept", le,
         Replace(FullBody, "<AltFolder>/a/</AltFolder>",
                 "<AltFolder>&#228;&#x263A;&apos;&quot;&lt;&gt;&amp;</AltFolder>"
                 "<AltFolder>a &unknown; b</AltFolder>"
                 "<AltFolder>  two blanks  </AltFolder>"
                 "<AltFolder><![CDATA[<raw>&amp;]]></AltFolder>"),
         [](Stored& e, const Stored&) {
             // Decimal 228 is U+00E4 and hexadecimal 263A is U+263A. A reference with an unknown
             // name stays in the text as written, and inside CDATA nothing is decoded, so &amp;
             // remains five characters there.
             e.AlternateFolders = {U16("\xC3\xA4\xE2\x98\xBA'\"<>&"), u"a &unknown; b",
                                   u"  two blanks  ", u"<raw>&amp;"};
         }},
        {"destination without a delimiter, deep and missing", le,
         Replace(FullBody, "$HOME/dest/", "$HOME/gone/deeper/dest"),
         [](Stored& e, const Stored&) {
             // Cuts off the last five characters, "dest" and the one-character delimiter, to get
             // back to the home folder. The reader must add the closing delimiter that the file
             // lacks and create all three levels of the path.
             e.DestinationFolder = e.DestinationFolder.substr(0, e.DestinationFolder.size() - 5) +
                                   u"gone/deeper/dest" + U16(test::Delim);
         }},
        {"empty lists", le,
         Replace(Replace(Replace(FullBody, "<AltFolder>/a/</AltFolder>", ""), "<Ext>*.e</Ext>", ""),
                 "<File>f</File>", ""),
         [](Stored& e, const Stored&) {
             // The elements are present but hold no entries, which means an empty list. An absent
             // ExcludedExt, in a case below, brings back the first-run patterns instead.
             e.AlternateFolders = {};
             e.ExcludedExt = {};
             e.ExcludedFiles = {};
         }},
        {"signed delays at the limits", le, delay("-2147483648"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = INT_MIN; }},
        {"plus sign", le, delay("+2147483647"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = INT_MAX; }},
        // Damaged files: what cannot be read takes its first-run value, the rest is read.
        {"not XML", raw, "this is <not xml", [](Stored& e, const Stored& f) { e = f; }},
        {"empty file", raw, "", [](Stored& e, const Stored& f) { e = f; }},
        {"no root element", le, "<?xml version=\"1.0\"?><!-- nothing -->",
         [](Stored& e, const Stored& f) { e = f; }},
        {"missing destination", le,
         Replace(FullBody, "<DestinationFolder>$HOME/dest/</DestinationFolder>", ""),
         [](Stored& e, const Stored& f) { e.DestinationFolder = f.DestinationFolder; }},
        {"missing booleans without fallback", le,
         Replace(Replace(FullBody, "<QuickNote>true</QuickNote>", ""),
                 "<MoveFolder>true</MoveFolder>", ""),
         [](Stored& e, const Stored&) {
             e.QuickNote = false;
             e.MoveFolder = false;
         }},
        {"missing excluded extensions", le,
         Replace(FullBody, "<ExcludedExt><Ext>*.e</Ext></ExcludedExt>", ""),
         [](Stored& e, const Stored& f) { e.ExcludedExt = f.ExcludedExt; }},
        {"unreadable booleans", le,
         Replace(Replace(Replace(FullBody, "<QuickNote>true<", "<QuickNote>maybe<"),
                         "<RenameFile>false<", "<RenameFile><"),
                 "<ShowIcon>false<", "<ShowIcon> false<"),
         [](Stored& e, const Stored&) {
             // Each unreadable switch takes its own first-run value, so QuickNote turns false
             // while the other two turn true. The text of ShowIcon is " false": the leading blank
             // alone makes it unreadable, as blanks are not trimmed.
             e.QuickNote = false;
             e.RenameFile = true;
             e.ShowIcon = true;
         }},
        {"delay with trailing junk", le, delay("12x"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
        {"delay beyond 32 bits", le, delay("99999999999"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
        {"delay beyond 64 bits", le, delay("-99999999999999999999999"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
        {"delay just beyond 32 bits", le, delay("2147483648"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
        {"delay with a blank", le, delay(" 5"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
        {"delay that is only a sign", le, delay("-"),
         [](Stored& e, const Stored&) { e.MoveFolderDelay = 3000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome home;
        // The folder must exist before the file can be put into it, as no TOptions has run in this
        // home to create it.
        fs::create_directories(home.AppData() + "Skivora");
        // The home folder is filled in before encoding. In UTF-16 a zero byte stands beside each
        // letter of $HOME, so a search in the encoded bytes would find nothing.
        const std::string bytes = c.encode(WithHome(c.body, home.Home()));
        test::WriteFileBytes(SettingsFile(home), bytes);
        Stored expected = FullValues(home.Home());
        c.adjust(expected, FirstRun(home));
        {
            TOptions o;
            EXPECT_EQ(Read(o), expected);
            EXPECT_TRUE(fs::is_directory(U8(o.DestinationFolder)));
            // Publish is not called here: the constructor must already have published what it
            // read, so that a first snapshot does not show defaults.
            const auto published = o.Snapshot();
            ASSERT_TRUE(published);
            EXPECT_EQ(published->DestinationFolder, expected.DestinationFolder);
            EXPECT_EQ(published->MoveFolderDelay, expected.MoveFolderDelay);
        }
        // Nothing the user wrote is lost by merely starting the program.
        EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)), bytes);
    }
}

// depth elements, one inside the other, around inner.
std::string Nested(std::size_t depth, const std::string& inner) {
    std::string text;
    // One level takes seven characters, three for the opening tag and four for the closing one. A
    // million levels are about 7 MB, reserved once instead of grown step by step.
    text.reserve(depth * 7 + inner.size());
    // All opening tags come before the inner text and all closing tags after it: depth 2 around x
    // gives <a><a>x</a></a>.
    for (std::size_t i = 0; i < depth; ++i) {
        text += "<a>";
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

// A file that cannot be read in full takes the first-run values; every other file is
// read, however it is shaped. In every case the program starts and leaves the file
// as it was.
TEST(OptionsTest, AnySettingsFileLetsTheProgramStart) {
    struct Case {
        const char* name;
        // Puts something at the settings path, which need not be a regular file.
        std::function<void(const std::string& path, const std::string& home)> make;
        std::function<void(Stored& expected, const Stored& firstRun)> adjust;
    };
    auto none = [](Stored&, const Stored&) {};
    auto unusable = [](Stored& e, const Stored& f) { e = f; };
    // Takes a function instead of the text, so that a body of many megabytes is built when its
    // case runs and not held for the whole table. The file is written as plain bytes, with neither
    // a mark nor a declaration.
    auto file = [](std::function<std::string()> body) {
        // The body is captured by copy, because the returned function is called long after this
        // parameter is gone.
        return [body](const std::string& path, const std::string& home) {
            test::WriteFileBytes(path, WithHome(body(), home));
        };
    };
    // The nested cases are there for the depth, not the size: a reader that called itself once for
    // each level could run out of stack at a million levels. None of them may change a value,
    // since the extra elements are either unknown ones before the settings or children inside a
    // setting's text.
    const std::vector<Case> cases = {
        {"40,000 nested elements before the settings",
         file([] { return "<Config>" + Nested(40000, "") + FullBody + "</Config>"; }), none},
        {"a million nested elements before the settings",
         file([] { return "<Config>" + Nested(1000000, "deep") + FullBody + "</Config>"; }), none},
        {"40,000 nested elements inside a setting", file([] {
             return Replace(FullBody, "$HOME/dest/</DestinationFolder>",
                            "$HOME/dest/" + Nested(40000, "") + "</DestinationFolder>");
         }),
         none},
        {"a million nested elements inside a list entry", file([] {
             // The text of the entry is split around the nested elements, "/a" before and "/"
             // after them. The reader must join both parts to get the expected /a/.
             return Replace(FullBody, "<AltFolder>/a/</AltFolder>",
                            "<AltFolder>/a" + Nested(1000000, "") + "/</AltFolder>");
         }),
         none},
        {"a large text within reason", file([] {
             // 8 << 20 is 8,388,608 characters, which must be read in full. The next case has 64
             // << 20, or 67,108,864, and there the whole file counts as unreadable: the settings
             // in front of the long text take their first-run values as well.
             return Replace(FullBody, "<AltFolder>/a/</AltFolder>",
                            "<AltFolder>/a/</AltFolder><AltFolder>" + std::string(8 << 20, 'x') +
                                "</AltFolder>");
         }),
         [](Stored& e, const Stored&) {
             e.AlternateFolders.push_back(std::u16string(8 << 20, u'x'));
         }},
        {"a huge text", file([] {
             return Replace(FullBody, "<AltFolder>/a/</AltFolder>",
                            "<AltFolder>/a/</AltFolder><AltFolder>" + std::string(64 << 20, 'x') +
                                "</AltFolder>");
         }),
         unusable},
#ifndef _WIN32
        {"a pipe that nobody writes",
         [](const std::string& path, const std::string&) {
             // An ASSERT leaves only this lambda, not the test, and it may be used here because
             // the lambda returns nothing.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         unusable},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome home;
        fs::create_directories(home.AppData() + "Skivora");
        const std::string path = SettingsFile(home);
        c.make(path, home.Home());
        // Taken after the file is made and before the program starts, so that a difference can
        // come only from the start itself.
        const FileState before = StateOf(path);
        Stored expected = FullValues(home.Home());
        c.adjust(expected, FirstRun(home));
        {
            TOptions o;
            EXPECT_EQ(Read(o), expected);
            // The log must be open even when the settings could not be read.
            EXPECT_TRUE(o.Logger->IsOpen());
        }
        EXPECT_TRUE(StateOf(path) == before);
    }
}

TEST(OptionsTest, FirstRunOnANewAccountWithoutADataFolderStillKeepsItsFiles) {
    test::FakeHome home;
    // Nothing happens when the folder does not exist, so the test also runs on a system that keeps
    // its data elsewhere. Where the data folder lies below .local, the constructor has to create
    // the parents too and not just its own folder.
    fs::remove_all(home.Home() + ".local");
    TOptions o;
    EXPECT_TRUE(fs::is_regular_file(SettingsFile(home)));
    EXPECT_FALSE(o.Logger->FileName().empty());
}

TEST(OptionsTest, FolderAtTheSettingsPathMeansEveryStartIsAFirstRun) {
    test::FakeHome home;
    // A folder can be neither read as a settings file nor replaced by one, so reading and saving
    // both fail.
    fs::create_directories(SettingsFile(home));
    for (int start = 0; start < 2; ++start) {
        TOptions o;
        EXPECT_EQ(Read(o), FirstRun(home));
        EXPECT_EQ(o.PersonalFolder, U16(home.Documents()));
        // A change that must not survive: if it were stored anywhere, the second start would
        // differ from the first-run values checked above.
        o.QuickNote = true;
        EXPECT_FALSE(o.Save());
        EXPECT_TRUE(fs::is_directory(SettingsFile(home)));
    }
}

#ifndef _WIN32
// Neither failure can be made on Windows: it has no limit on the size of one process's
// files, and the open log keeps the program's folder from being removed.
TEST(OptionsTest, FailedSaveReportsFalseAndKeepsTheOldFile) {
    {
        SCOPED_TRACE("write stops halfway");
        test::FakeHome home;
        TOptions o;
        // The constructor has written the defaults, so there is an old file to keep. Its size is
        // also the limit set below.
        const std::string before = test::ReadFileBytes(SettingsFile(home));
        ASSERT_FALSE(before.empty());
        // Makes the new file certain to exceed that limit. Each entry is 27 characters plus 27 for
        // tabs, tags and line end, 108 bytes in UTF-16, so fifty of them add 5,400 bytes.
        o.AlternateFolders.assign(50, u"/a/long/enough/folder/name/");
        {
            // The limit covers the failing save only. It has to be lifted again before the last
            // Save of this block, which must succeed.
            test::ScopedFileSizeLimit limit(before.size());
            EXPECT_FALSE(o.Save());
        }
        EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)), before);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(home.AppData() + "Skivora")) {
            left.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared. The two expected names show that no half-written file stays behind.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"Log.txt", "Settings.xml"}));
        // The failure must not stick to the object: the same one saves the same values once there
        // is room.
        EXPECT_TRUE(o.Save());
    }
    {
        SCOPED_TRACE("the program's folder became a file");
        test::FakeHome home;
        TOptions o;
        // Removing the folder also removes the open log, which POSIX systems allow. The regular
        // file put in its place means that no file can be created below that path, and Save must
        // not clear it away to make room.
        fs::remove_all(home.AppData() + "Skivora");
        test::WriteFileBytes(home.AppData() + "Skivora", "not a folder");
        EXPECT_FALSE(o.Save());
        EXPECT_EQ(test::ReadFileBytes(home.AppData() + "Skivora"), "not a folder");
    }
}
#endif

TEST(OptionsTest, SnapshotShowsPublishedFieldsOnly) {
    test::FakeHome home;
    TOptions o;
    const auto before = o.Snapshot();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->DesktopFolder, U16(home.Desktop()));
    EXPECT_EQ(before->DestinationFolder, U16(home.Documents() + "Skivora" + test::Delim));
    EXPECT_EQ(before->ExcludedFiles, FirstRunFiles);

    // Each value assigned here differs from the one in the first snapshot, so a field that Publish
    // left out would fail its check further down.
    o.DesktopFolder = u"/d/";
    o.DestinationFolder = u"/x/";
    o.ExcludedExt = {u"*.a"};
    o.ExcludedFiles = {u"b"};
    o.QuickNote = true;
    o.SaveNoteFiles = true;
    o.MoveFolder = true;
    o.MoveFolderDelay = 7;
    o.RenameFile = false;
    o.RenameFolder = false;
    o.MoveRenamed = true;
    // Assigning to the fields changes the object alone. Readers of the snapshot see nothing until
    // Publish, so they never meet a half-made set of changes.
    EXPECT_EQ(o.Snapshot(), before);

    o.Publish();
    const auto after = o.Snapshot();
    EXPECT_EQ(after->DesktopFolder, u"/d/");
    EXPECT_EQ(after->DestinationFolder, u"/x/");
    EXPECT_EQ(after->ExcludedExt, WideStringList{u"*.a"});
    EXPECT_EQ(after->ExcludedFiles, WideStringList{u"b"});
    EXPECT_TRUE(after->QuickNote);
    EXPECT_TRUE(after->SaveNoteFiles);
    EXPECT_TRUE(after->MoveFolder);
    EXPECT_EQ(after->MoveFolderDelay, 7);
    EXPECT_FALSE(after->RenameFile);
    EXPECT_FALSE(after->RenameFolder);
    EXPECT_TRUE(after->MoveRenamed);
    // A reader holding the old copy keeps a consistent set.
    EXPECT_EQ(before->DestinationFolder, U16(home.Documents() + "Skivora" + test::Delim));
    EXPECT_FALSE(before->QuickNote);
}

// A file as this version writes it: every other setting changed from its first-run
// value, and the sort rules' lines, when given, after all of them.
std::vector<std::string> RulesFileLines(const std::string& home,
                                        const std::vector<std::string>& ruleLines) {
    // The home folder goes in unescaped, so its path must not contain markup characters. The
    // indentation and the order of the lines have to match what Save writes, because the result is
    // also compared with a saved file.
    std::vector<std::string> lines = {
        "<Skivora>",
        "\t<DestinationFolder>" + home + "dest" + test::Delim + "</DestinationFolder>",
        "\t<MoveFolder>true</MoveFolder>",
        "\t<MoveFolderDelay>42</MoveFolderDelay>",
        "\t<AlternateFolders>",
        "\t\t<AltFolder>/a/</AltFolder>",
        "\t</AlternateFolders>",
        "\t<QuickNote>true</QuickNote>",
        "\t<RenameFile>false</RenameFile>",
        "\t<RenameFolder>false</RenameFolder>",
        "\t<MoveRenamed>true</MoveRenamed>",
        "\t<ShowIcon>false</ShowIcon>",
        "\t<SaveNoteFiles>true</SaveNoteFiles>",
        "\t<ExcludedExt>",
        "\t\t<Ext>*.e</Ext>",
        "\t</ExcludedExt>",
        "\t<ExcludedFiles>",
        "\t\t<File>f</File>",
        "\t</ExcludedFiles>",
        "\t<NotifyAfterMove>true</NotifyAfterMove>",
    };
    // The rules go right before the closing root tag. With no rule lines the result is a complete
    // file without a SortRules element.
    lines.insert(lines.end(), ruleLines.begin(), ruleLines.end());
    lines.push_back("</Skivora>");
    return lines;
}

std::vector<std::string> RuleLines(const std::string& patterns, const std::string& subfolder,
                                   const std::string& folders) {
    // The arguments are inserted as they are, so a caller writes them already escaped: "R &amp; D"
    // stands for the folder R & D.
    return {"\t\t<Rule>", "\t\t\t<Patterns>" + patterns + "</Patterns>",
            "\t\t\t<Subfolder>" + subfolder + "</Subfolder>",
            "\t\t\t<ForFolders>" + folders + "</ForFolders>", "\t\t</Rule>"};
}

// Flattens the parts in order, so single lines such as the opening tag can stand beside the five
// lines of a rule.
std::vector<std::string> Joined(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

// The rules appear in the file only when there are any, after every other setting, so a
// file without them stays as it was to the byte and a file with them still reads in a
// version that does not know them. A file read and saved again is the same file.
TEST(OptionsTest, SortRulesComeBackByteForByteAndAreLeftOutWhenThereAreNone) {
    const std::vector<std::string> rules = Joined({
        {"\t<SortRules>"},
        RuleLines("*.jpg; *.JPEG", "Pictures", "false"),
        RuleLines("report-&lt;*&gt;.pdf;*.tar.*", "R &amp; D", "false"),
        RuleLines("*", "Folders", "true"),
        {"\t</SortRules>"},
    });
    // Folders is not given for the first two rules and defaults to false. The patterns must be
    // kept exactly as written, with the blank after the semicolon and the capitals, or saving
    // would change the file.
    const SortRuleList expected = {{u"*.jpg; *.JPEG", u"Pictures"},
                                   {u"report-<*>.pdf;*.tar.*", u"R & D"},
                                   {u"*", u"Folders", true}};
    struct Case {
        const char* Title;
        std::vector<std::string> RuleLines;
        SortRuleList Rules;
    };
    for (const Case& c : {Case{"without rules", {}, {}}, Case{"with rules", rules, expected}}) {
        SCOPED_TRACE(c.Title);
        test::FakeHome home;
        const std::string bytes = FileBytes(RulesFileLines(home.Home(), c.RuleLines));
        fs::create_directories(home.AppData() + "Skivora");
        test::WriteFileBytes(SettingsFile(home), bytes);
        TOptions o;
        EXPECT_EQ(o.SortRules, c.Rules);
        Stored others = o.Stored();
        // The rules were compared above; they are cleared so that the remaining fields can be
        // compared with FullValues, which has none.
        others.SortRules = {};
        Stored wanted = FullValues(home.Home());
        // FullValues describes a file without this element, while RulesFileLines writes it as
        // true.
        wanted.NotifyAfterMove = true;
        EXPECT_EQ(others, wanted);
        // Nothing was changed in between, so the saved file must equal the planted one. A pattern
        // that was trimmed, an entry moved or an empty SortRules element added would show as
        // differing bytes.
        ASSERT_TRUE(o.Save());
        EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)), bytes);
    }
}

#ifdef _WIN32
const std::string AbsoluteFolder = "C:\\Windows";
#else
const std::string AbsoluteFolder = "/tmp";
#endif

// A rule that could send an item anywhere but a folder directly inside the target, or
// whose parts are missing or unreadable, is dropped alone: the rules around it, and
// every other setting, are read as written.
TEST(OptionsTest, DamagedSortRulesAreDroppedAndTheRestKept) {
    // Every rule with a pattern has its own, so the survivors can be told apart. The subfolders
    // tried are a nested path, the parent, the target itself, an absolute path, an empty name and
    // one of 300 characters, beyond the 255 that common file systems allow. An unreadable
    // ForFolders drops its rule, but an absent one means false, and element names may be in any
    // letter case, so *.j is kept. Loose text between the rules is ignored.
    const std::vector<std::string> damaged = Joined({
        {"\t<SortRules>"},
        RuleLines("", "Empty", "false"),
        RuleLines("*.a", "Pictures", "false"),
        RuleLines("*.b", std::string("a") + test::Delim + "b", "false"),
        RuleLines("*.c", "..", "false"),
        RuleLines("*.d", ".", "false"),
        RuleLines("*.e", AbsoluteFolder, "false"),
        RuleLines("*.f", std::string(300, 'n'), "false"),
        RuleLines("*.g", "", "false"),
        RuleLines("*.h", "Flag", "maybe"),
        {"\t\t<Rule><Subfolder>NoPatterns</Subfolder></Rule>",
         "\t\t<Rule><Patterns>*.i</Patterns></Rule>",
         "\t\t<RULE><PATTERNS>*.j</PATTERNS><SUBFOLDER>Upper</SUBFOLDER></RULE>", "\t\tloose text"},
        RuleLines("*.k", "Folders", "true"),
        {"\t</SortRules>"},
    });
    test::FakeHome home;
    fs::create_directories(home.AppData() + "Skivora");
    test::WriteFileBytes(SettingsFile(home), FileBytes(RulesFileLines(home.Home(), damaged)));
    TOptions o;
    // The three survivors stand at the start, near the end and at the end of the list, so their
    // order and the reading on after a damaged rule are both checked.
    EXPECT_EQ(
        o.SortRules,
        (SortRuleList{{u"*.a", u"Pictures"}, {u"*.j", u"Upper"}, {u"*.k", u"Folders", true}}));
    // The damage must stay within the rules: the other settings are compared without them, as in
    // the test before.
    Stored others = o.Stored();
    others.SortRules = {};
    Stored wanted = FullValues(home.Home());
    wanted.NotifyAfterMove = true;
    EXPECT_EQ(others, wanted);

    // Saved, the file holds the kept rules alone.
    ASSERT_TRUE(o.Save());
    // The rule for *.j was read in capitals and without ForFolders; it is saved in the usual
    // spelling with an explicit false.
    EXPECT_EQ(test::ReadFileBytes(SettingsFile(home)),
              FileBytes(RulesFileLines(home.Home(), Joined({
                                                        {"\t<SortRules>"},
                                                        RuleLines("*.a", "Pictures", "false"),
                                                        RuleLines("*.j", "Upper", "false"),
                                                        RuleLines("*.k", "Folders", "true"),
                                                        {"\t</SortRules>"},
                                                    }))));
}

}  // namespace
}  // namespace skivora
