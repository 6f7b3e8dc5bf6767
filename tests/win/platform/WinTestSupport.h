#pragma once

#include <windows.h>
// windows.h names ReplaceFileW "ReplaceFile", which is the Files.h call.
#undef ReplaceFile

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Watch.h"

namespace skivora::test {

// The records of a batch as (action, name) pairs, in order.
inline std::vector<std::pair<std::uint32_t, std::u16string>> Records(
    const platform::ChangeBatch& batch) {
    std::vector<std::pair<std::uint32_t, std::u16string>> records;
    for (std::size_t at = 0; at < batch.size();) {
        platform::ChangeRecordHeader header{};
        std::memcpy(&header, batch.data() + at, sizeof(header));
        std::u16string name(header.FileNameLength / 2, u'\0');
        std::memcpy(name.data(), batch.data() + at + sizeof(header), header.FileNameLength);
        records.emplace_back(header.Action, name);
        if (header.NextEntryOffset == 0) {
            break;
        }
        at += header.NextEntryOffset;
    }
    return records;
}

inline std::wstring W(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace skivora::test
