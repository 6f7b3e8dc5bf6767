// The autostart entry's file, the same on every system once the folder is known.
#include "platform/Autostart.h"

#include <string>

#include "platform/Files.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace {

// An entry is a few hundred bytes; anything much larger is not ours to read.
constexpr std::size_t kEntryLimit = 64 * 1024;

}  // namespace

std::optional<std::u16string> ReadAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    if (ReadWholeFile(folder + std::u16string(fileName), bytes, kEntryLimit) != 0) {
        return std::nullopt;
    }
    return FromNative(bytes);
}

ErrorCode WriteAutostartEntry(std::u16string_view fileName, std::u16string_view text) {
    const std::u16string folder = AutostartFolder();
    if (folder.empty()) {
        return NotFoundError;
    }
    if (const ErrorCode error = CreateFolderTree(folder); error != 0) {
        return error;
    }
    return ReplaceFile(folder + std::u16string(fileName), ToNative(text));
}

ErrorCode RemoveAutostartEntry(std::u16string_view fileName) {
    const std::u16string folder = AutostartFolder();
    return folder.empty() ? 0 : RemoveFile(folder + std::u16string(fileName));
}

}  // namespace skivora::platform
