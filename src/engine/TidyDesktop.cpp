#include "engine/TidyDesktop.h"

#include <set>

#include "engine/ApplicationNames.h"
#include "engine/MoveFileThread.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Watch.h"

namespace skivora {

namespace {

// How many items are looked at between two looks at the stop.
constexpr std::size_t StopCheckEvery = 256;

}  // namespace

std::vector<Candidate> TidyCandidates(const EngineContext& context,
                                      const TransferSettings& settings,
                                      const std::unordered_set<std::u16string>& waiting) {
    const std::u16string desktop = context.DesktopPath(settings.DesktopFolder);
    std::vector<std::u16string> names;
    if (platform::ListFolder(desktop, names) != 0) {
        return {};
    }
    // Each item as if it had just been created, so that the intake's own rules decide.
    platform::ChangeBatch batch;
    std::size_t last = std::u16string::npos;
    std::unordered_set<std::u16string> locked;
    // In name order, so that one search finds the downloads for a placeholder.
    std::set<std::u16string> partialNames;
    for (const std::u16string& name : names) {
        last = platform::AppendChangeRecordAfter(batch, last, platform::ActionAdded, name);
        if (std::u16string owner = LockOwner(name); !owner.empty()) {
            locked.insert(std::move(owner));
        }
        if (IsPartialName(platform::LowerCase(name))) {
            partialNames.insert(name);
        }
    }
    names = {};
    TFileMove intake(context, std::move(batch));
    intake.TakeCandidates(settings);

    std::vector<Candidate> items;
    std::size_t looked = 0;
    for (Candidate& item : intake.FileList) {
        if (++looked % StopCheckEvery == 0 && context.Stop.IsRaised()) {
            return {};
        }
        if (waiting.count(item.DesktopName) != 0 || locked.count(item.DesktopName) != 0) {
            continue;
        }
        // Looked at by the folder's plain path, as the settle queue looks: through the pin
        // every look would cost a walk through /proc. The move itself goes through the pin.
        const auto state = platform::LookAtItem(settings.DesktopFolder + item.DesktopName);
        if (!state || (state->Folder && !settings.MoveFolder)) {
            continue;
        }
        if (!state->Folder && state->Size == 0 && DownloadFor(item.DesktopName, partialNames)) {
            continue;
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace skivora
