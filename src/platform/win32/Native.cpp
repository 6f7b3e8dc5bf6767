/*
 * Path string helpers that work on the text alone, and two openers whose handles share reading,
 * writing and deletion, so holding one does not stop others from renaming or deleting the item.
 */
#include "Native.h"

namespace skivora::platform::native {

std::u16string StripDelimiters(std::u16string path) {
    // A drive root keeps its delimiter, since "C:" alone means the drive's current folder: "C:\a\"
    // becomes "C:\a", but "C:\" stays.
    while (path.size() > 1 && IsDelimiter(path.back()) && !(path.size() == 3 && path[1] == u':')) {
        path.pop_back();
    }
    return path;
}

std::u16string WithDelimiter(std::u16string path) {
    // An empty path stays empty; a delimiter would turn it into the root.
    if (!path.empty() && !IsDelimiter(path.back())) {
        path.push_back(PathDelimiter);
    }
    return path;
}

std::u16string ParentOf(const std::u16string& path) {
    const std::size_t at = path.find_last_of(u"\\/");
    // The delimiter is kept, so "C:\a" gives "C:\".
    return at == std::u16string::npos ? std::u16string() : path.substr(0, at + 1);
}

Handle OpenForAttributes(const std::u16string& path) {
    return Handle(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Handle OpenFolder(const std::u16string& path, DWORD flags) {
    // Follows a link unless flags holds FILE_FLAG_OPEN_REPARSE_POINT.
    return Handle(CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

}  // namespace skivora::platform::native
