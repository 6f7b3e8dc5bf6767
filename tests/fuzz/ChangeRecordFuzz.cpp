// The engine's one decoder of change records (TFileMove::TakeCandidates), which every
// system's watch feeds. The first byte picks the settings and the mode:
//   bit 0  MoveRenamed
//   bit 1  the rest is a list of records, built with AppendChangeRecord, instead of a
//          batch taken as it is
//   bit 2  no exclusion patterns instead of the first-run ones
// A raw batch may lie about every offset and length; a built one must decode to
// exactly the names and directions it was built from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzHome.h"
#include "engine/MoveFileThread.h"
#include "engine/ThreadSet.h"
#include "platform/Text.h"
#include "platform/Watch.h"
#include "settings/Options.h"

namespace skivora::fuzz {
namespace {

struct Engine {
    TOptions Options;
    ThreadSet Threads;
    platform::StopSignal Stop;
};

Engine* engine = nullptr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "change records: %s\n", what);
    std::abort();
}

bool Came(std::uint32_t action) {
    return action == platform::ActionAdded || action == platform::ActionRenamedNewName;
}

bool Named(std::uint32_t action) {
    return Came(action) || action == platform::ActionRemoved ||
           action == platform::ActionRenamedOldName || action == platform::ActionModified;
}

// What a record says of its name: it came, it went, or its writer closed it.
NameChange::Kind KindOf(std::uint32_t action) {
    if (Came(action)) {
        return NameChange::Came;
    }
    return action == platform::ActionModified ? NameChange::Closed : NameChange::Went;
}

// Records as (action, name) pairs: an action byte (taken modulo 6, so that unknown
// actions 0 and 3 appear too), a length in units, then the units in little-endian order.
std::vector<std::pair<std::uint32_t, std::u16string>> ReadList(const std::uint8_t* data,
                                                               std::size_t size) {
    std::vector<std::pair<std::uint32_t, std::u16string>> records;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint32_t action = data[at] % 6;
        std::size_t units = data[at + 1];
        at += 2;
        units = std::min(units, (size - at) / 2);
        std::u16string name;
        for (std::size_t i = 0; i < units; ++i, at += 2) {
            name.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
        }
        records.emplace_back(action, std::move(name));
    }
    return records;
}

void CheckCandidates(const TFileMove& move) {
    std::size_t next = 0;
    for (const Candidate& item : move.FileList) {
        if (item.Name != platform::LowerCase(item.DesktopName)) {
            Fail("a candidate's name is not its recorded name in lower case");
        }
        // Candidates follow the names that came, in their order.
        while (next < move.Changes.size() && !(move.Changes[next].What == NameChange::Came &&
                                               move.Changes[next].Name == item.DesktopName)) {
            ++next;
        }
        if (next == move.Changes.size()) {
            Fail("a candidate is not among the names that came, in order");
        }
        ++next;
        if (platform::IsHiddenName(item.DesktopName)) {
            Fail("a hidden name was taken");
        }
    }
}

}  // namespace
}  // namespace skivora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace skivora::fuzz;
    FuzzHome::Enter();
    engine = new Engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skivora;
    using namespace skivora::fuzz;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    ++data;
    --size;

    TransferSettings settings = *engine->Options.Snapshot();
    settings.MoveRenamed = (flags & 1) != 0;
    if (flags & 4) {
        settings.ExcludedExt.clear();
        settings.ExcludedFiles.clear();
    }

    platform::ChangeBatch batch;
    std::vector<std::pair<std::uint32_t, std::u16string>> built;
    if (flags & 2) {
        built = ReadList(data, size);
        for (const auto& [action, name] : built) {
            platform::AppendChangeRecord(batch, action, name);
        }
    } else {
        batch.resize(size);
        if (size != 0) {
            std::memcpy(batch.data(), data, size);
        }
    }

    EngineContext context{engine->Options, engine->Threads, engine->Stop};
    TFileMove move(context, std::move(batch));
    move.TakeCandidates(settings);
    CheckCandidates(move);

    if (flags & 2) {
        std::size_t next = 0;
        for (const auto& [action, name] : built) {
            if (!Named(action)) {
                continue;
            }
            if (next == move.Changes.size()) {
                Fail("a built record was not decoded");
            }
            const NameChange& change = move.Changes[next++];
            if (change.Name != name || change.What != KindOf(action)) {
                Fail("a built record decoded to another name or direction");
            }
        }
        if (next != move.Changes.size()) {
            Fail("the decoder found more records than were built");
        }
    }
    return 0;
}
