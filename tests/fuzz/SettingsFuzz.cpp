// Settings.xml as the program meets it at start: any bytes at all in the file, read by
// the real reader. Whatever the reader then holds, the writer must store and the reader
// must read back unchanged, or a user's settings would drift with every save.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzHome.h"
#include "platform/Text.h"
#include "settings/Options.h"

namespace skivora::fuzz {
namespace {

// What Save writes and Load reads; the folders that the system names are not stored.
using Stored = StoredSettings;

// Prints the units in hex, as a value may hold lone surrogates or control characters that a
// terminal would hide or garble; the letter a shows as 0061.
void PrintText(const char* label, const std::u16string& text) {
    std::fprintf(stderr, "  %s:", label);
    for (char16_t unit : text) {
        std::fprintf(stderr, " %04x", static_cast<unsigned>(unit));
    }
    std::fprintf(stderr, "\n");
}

// Aborting is what makes libFuzzer report the input as a crash and keep it.
void Differs(const char* field, const std::u16string& before, const std::u16string& after) {
    std::fprintf(stderr, "settings: %s changed across Save and Load\n", field);
    PrintText("read", before);
    PrintText("read back", after);
    std::abort();
}

// The sizes are compared first, so the loop can index both lists with one counter; order counts,
// and a swapped pair is a difference.
void Compare(const char* field, const WideStringList& before, const WideStringList& after) {
    if (before.size() != after.size()) {
        std::fprintf(stderr, "settings: %s had %zu entries, read back %zu\n", field, before.size(),
                     after.size());
        std::abort();
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            Differs(field, before[i], after[i]);
        }
    }
}

void Compare(const char* field, const SortRuleList& before, const SortRuleList& after) {
    if (before.size() != after.size()) {
        std::fprintf(stderr, "settings: %s had %zu rules, read back %zu\n", field, before.size(),
                     after.size());
        std::abort();
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].Patterns != after[i].Patterns) {
            Differs(field, before[i].Patterns, after[i].Patterns);
        }
        if (before[i].Subfolder != after[i].Subfolder) {
            Differs(field, before[i].Subfolder, after[i].Subfolder);
        }
        if (before[i].Folders != after[i].Folders) {
            std::fprintf(stderr, "settings: %s changed a rule's kind\n", field);
            std::abort();
        }
    }
}

void Compare(const char* field, const std::u16string& before, const std::u16string& after) {
    if (before != after) {
        Differs(field, before, after);
    }
}

// Takes the settings that match none of the overloads above, such as numbers and flags. Both
// values are widened to long long to suit the one format, so a flag prints as 0 or 1.
template <typename Number>
void Compare(const char* field, Number before, Number after) {
    if (before != after) {
        std::fprintf(stderr, "settings: %s was %lld, read back %lld\n", field,
                     static_cast<long long>(before), static_cast<long long>(after));
        std::abort();
    }
}

void Compare(const Stored& before, const Stored& after) {
// Expands to one Compare call for each entry of the stored settings list, with the overload picked
// by the member's type. A setting added to that list is therefore checked without a change here,
// provided that its type fits one of the overloads.
#define SKIVORA_COMPARE_SETTING(type, name, firstRun, element) \
    Compare(#name, before.name, after.name);
    SKIVORA_STORED_SETTINGS(SKIVORA_COMPARE_SETTING)
#undef SKIVORA_COMPARE_SETTING
}

// Made once and kept for the whole process, so every input is loaded into the same object.
TOptions* options = nullptr;
std::string settingsPath;

}  // namespace
}  // namespace skivora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace skivora;
    // The home has to exist before TOptions is constructed, because the settings path is taken
    // from it.
    fuzz::FuzzHome::Enter();
    // The first start writes the first-run file; every input then replaces it.
    fuzz::options = new TOptions();
    fuzz::settingsPath = platform::ToNative(fuzz::options->SettingsPath());
    return 0;
}

// One round trip: the input becomes the settings file, Load reads it, Save writes what was
// understood, and a second Load must give the same values. The input itself need not be valid,
// since only the values after the first Load are compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skivora::fuzz;
    {
        // The stream lives in a block of its own, so it is flushed and closed before Load opens
        // the file.
        std::ofstream file(settingsPath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) {
            std::fprintf(stderr, "settings: cannot write %s\n", settingsPath.c_str());
            std::abort();
        }
    }
    options->Load();
    // A copy, since the second Load changes the object that it came from.
    const Stored read = options->Stored();
    // Whatever the file said, the destination must end with a delimiter. The empty case is tested
    // first because back() needs at least one character.
    if (read.DestinationFolder.empty() ||
        read.DestinationFolder.back() != skivora::platform::PathDelimiter) {
        Differs("DestinationFolder (no closing delimiter)", read.DestinationFolder, u"");
    }
    options->Publish();
    if (!options->Save()) {
        std::fprintf(stderr, "settings: Save failed in the private home\n");
        std::abort();
    }
    options->Load();
    Compare(read, options->Stored());
    return 0;
}
