// The record of unfinished folders (engine/FolderRecord.h), which the next start reads
// whatever is in it. Any bytes must be read without a crash or a hang into at most
// MaxFolders folders, each a single name with a parking name of the program's own; and
// what was read must come back unchanged through the program's own writing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/FolderRecord.h"
#include "platform/System.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "folder record: %s\n", what);
    std::abort();
}

bool SingleName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find(u'/') == std::u16string::npos &&
           name.find(skivora::platform::PathDelimiter) == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using skivora::FolderRecord;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto folders = FolderRecord::Decode(bytes);
    if (folders.size() > FolderRecord::MaxFolders) {
        Fail("more folders than the bound");
    }
    for (const auto& folder : folders) {
        if (!SingleName(folder.DesktopName) || !SingleName(folder.ParkingName) ||
            !folder.ParkingName.starts_with(u"~dtrename")) {
            Fail("a name that is not a single name of the Desktop, or a parking name not ours");
        }
    }
    if (FolderRecord::Decode(FolderRecord::Encode(folders)) != folders) {
        Fail("written and read again, the folders changed");
    }
    return 0;
}
