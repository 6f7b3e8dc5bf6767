#pragma once

#include <string>
#include <string_view>

#include "Native.h"
#include "platform/System.h"

namespace skivora::platform::native {

// A hidden folder of our own beside a target, where a copy grows until it is complete.
// A program ended in the middle of a copy leaves it behind, so it is marked for the
// next start (RemoveStagingDebris): it holds a file StagingMarker with
// StagingSignature, locked with flock for as long as the copy runs. The mark is written
// only after the lock is held, so a marked folder whose lock can be taken has no living
// writer. The copy itself goes into StagingContents beside the mark, so the mark never
// touches what is copied.
inline constexpr char StagingPrefix[] = ".skivora-staging-";
inline constexpr char StagingMarker[] = "owner";
inline constexpr char StagingContents[] = "copy";
inline constexpr std::string_view StagingSignature = "Skivora staging folder\n";

class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() { Remove(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes the folder in the open folder parent, which must outlive this object.
    ErrorCode Create(int parent);

    int Get() const { return folder_.Get(); }

    // Removes the folder and everything left in it, the mark last, so that a removal
    // cut short is completed at the next start.
    void Remove();

private:
    int parent_ = -1;
    std::string name_;
    Fd folder_;
    Fd marker_;  // holds the lock
};

}  // namespace skivora::platform::native
