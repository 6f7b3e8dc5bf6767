// The parts of the watch that are the same on every system: the change-record layout.
#include "platform/Watch.h"

#include <cstring>
#include <string>

namespace skivora::platform {

namespace {

constexpr std::size_t RecordAlignment = 4;

}  // namespace

std::size_t AppendChangeRecordAfter(ChangeBatch& batch, std::size_t lastOffset,
                                    std::uint32_t action, const std::u16string& name) {
    // Rounds the end of the batch up to the next boundary: a 12-byte header and a three-unit name
    // end at 18, and (18 + 3) / 4 * 4 starts the next record at 20.
    const std::size_t offset =
        (batch.size() + RecordAlignment - 1) / RecordAlignment * RecordAlignment;
    const std::size_t nameBytes = name.size() * sizeof(char16_t);
    // Growing may move the buffer, so records are found by offset; the padding becomes zeros.
    batch.resize(offset + sizeof(ChangeRecordHeader) + nameBytes);
    const ChangeRecordHeader header{0, action, static_cast<std::uint32_t>(nameBytes)};
    std::memcpy(batch.data() + offset, &header, sizeof(header));
    if (nameBytes != 0) {
        std::memcpy(batch.data() + offset + sizeof(header), name.data(), nameBytes);
    }
    // The link is the distance from the previous record's own start, so lastOffset must be exactly
    // where that record begins.
    if (lastOffset != std::string::npos) {
        const auto next = static_cast<std::uint32_t>(offset - lastOffset);
        std::memcpy(batch.data() + lastOffset + offsetof(ChangeRecordHeader, NextEntryOffset),
                    &next, sizeof(next));
    }
    return offset;
}

// Follows the links from the first record to the last, so each call costs more as the batch grows.
void AppendChangeRecord(ChangeBatch& batch, std::uint32_t action, const std::u16string& name) {
    std::size_t last = std::string::npos;
    if (!batch.empty()) {
        last = 0;
        for (;;) {
            std::uint32_t next = 0;
            std::memcpy(&next, batch.data() + last, sizeof(next));
            if (next == 0) {
                break;
            }
            last += next;
        }
    }
    AppendChangeRecordAfter(batch, last, action, name);
}

}  // namespace skivora::platform
