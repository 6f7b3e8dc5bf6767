#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/Files.h"
#include "platform/System.h"
#include "settings/Options.h"

namespace skivora {

// Why nothing may go to the target folder now, as the one report line that says so;
// empty when the target may be used. A target that is the watched folder itself would
// turn every clash into a rename or a delete of the new item, and an unset target
// would send the Desktop into the root folder.
std::u16string RefuseTarget(const TransferSettings& settings, const std::u16string& desktop);

// How many aside names a clashing item is offered, one tick count after another, before
// it is left where it is.
inline constexpr std::int32_t AsideAttempts = 100;

// Readies a subfolder of the target that a sort rule names, making it on its first use,
// and says whether items may go into it: 0, or the error that keeps them out. Only a
// folder of its own is used, never a link or a file planted under its name, and never
// the Desktop itself (ExistsError), where a clash would set aside or delete the very item.
// Asked before each use, as the folder may change between batches.
platform::ErrorCode PrepareSubfolder(const std::u16string& folder, const std::u16string& desktop);

struct SetAsideResult {
    platform::ErrorCode Error = 0;
    // The name the item got, or the last one tried.
    std::u16string AsidePath;
};

// Renames the item at path aside within folder, to AsidePath(folder, name, ticks), or,
// when that name is taken, to the name of the next tick count, and so on. Items set
// aside within one millisecond (twins whose names differ only by case) each get their
// own name; the rename itself refuses a taken name, so two callers never pick the same.
SetAsideResult SetAside(const std::u16string& path, const std::u16string& folder,
                        const std::u16string& name, std::int32_t ticks);

// What this program has moved into target folders during its run. A file on the Desktop
// whose name differs from another only by case (Report.txt beside report.txt, or a
// Kelvin sign for a K) arrives under the same lower-cased name in the target: making
// room by deleting would then remove its twin, which the program had just moved there.
// Twins may come in one batch or in several, one of them a long time later when a
// program held it open, so the ledger keeps for the whole run, for every watcher and
// worker of the process, the item that each move put under each target path and the
// Desktop name it came from.
class TargetLedger {
public:
    // The one ledger of the program.
    static TargetLedger& Program();

    // While it lives, no other worker of this program clears path or moves an item to
    // it, so that clearing a clash and the move that follows are one step to the others:
    // twins moved side by side then neither set the same item aside at once (the second
    // would find it in use) nor take the name that the first has just cleared. Waits
    // until no other holds path and no move to it is under way.
    class NameHold {
    public:
        NameHold(TargetLedger& ledger, std::u16string path);
        ~NameHold();
        NameHold(const NameHold&) = delete;
        NameHold& operator=(const NameHold&) = delete;

    private:
        TargetLedger& ledger_;
        std::u16string path_;
    };

    // Runs move, which moves the Desktop item desktopName to path, and records what
    // arrived. While the move runs, the item at path counts as this program's. Unless
    // the caller holds the name (holding), it first waits for whoever does.
    platform::ErrorCode MoveIn(const std::u16string& path, const std::u16string& desktopName,
                               const std::function<platform::ErrorCode()>& move,
                               std::optional<platform::ItemState>* arrived = nullptr,
                               bool holding = false);

    // Deletes the file at path to make room for the Desktop item desktopName (at
    // desktopPath), unless it is a file that this program moved there from the Desktop
    // under another name, one is being moved there now, or the Desktop item is gone and
    // nothing would take its place: then nullopt, and nothing is touched. A file that
    // came from the same Desktop name is deleted: two items of one name cannot lie on
    // the Desktop at once, so the later one is a newer version of it.
    std::optional<platform::ErrorCode> DeleteClash(const std::u16string& path,
                                                   const std::u16string& desktopPath,
                                                   const std::u16string& desktopName);

    // Above this many target paths the ledger forgets those whose item is gone, and then,
    // when still full, the oldest, so that a flood of files cannot exhaust memory.
    static constexpr std::size_t MaxPlaced = 65536;

private:
    struct Placed {
        std::uint64_t Device = 0;
        std::uint64_t Identity = 0;
        std::u16string DesktopName;
        std::uint64_t Order = 0;
    };
    void ForgetLocked();

    std::mutex lock_;
    std::condition_variable released_;
    // Target paths under a NameHold.
    std::unordered_set<std::u16string> held_;
    // Target paths that a move is filling now, and how many moves.
    std::unordered_map<std::u16string, int> moving_;
    // The item that the last move to each target path put there.
    std::unordered_map<std::u16string, Placed> placed_;
    std::uint64_t order_ = 0;
};

}  // namespace skivora
