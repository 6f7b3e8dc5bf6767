#include "ui/win32/Folder.h"

#include <objbase.h>
#include <shobjidl.h>

#include <memory>

namespace skivora {

namespace {

struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComRef = std::unique_ptr<T, Releaser>;

std::u16string FromWide(const wchar_t* text) {
    return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
}

std::u16string CurrentDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, path.data());
    return length == 0 || length >= size ? u""
                                         : std::u16string(path.begin(), path.begin() + length);
}

// The file-system path of a shell item; empty for one that has none.
std::u16string PathOf(IShellItem* item) {
    PWSTR name = nullptr;
    if (item == nullptr || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        return u"";
    }
    std::u16string path = FromWide(name);
    CoTaskMemFree(name);
    return path;
}

// The folder itself, or the nearest folder above it that is still there: a folder
// removed since the dialog last showed it must not leave the dialog on its default.
ComRef<IShellItem> NearestFolder(std::u16string path) {
    while (!path.empty()) {
        const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            IShellItem* item = nullptr;
            if (SUCCEEDED(
                    SHCreateItemFromParsingName(reinterpret_cast<const wchar_t*>(path.c_str()),
                                                nullptr, IID_PPV_ARGS(&item)))) {
                return ComRef<IShellItem>(item);
            }
        }
        const std::size_t cut = path.find_last_of(u"\\/", path.size() - 1);
        if (cut == std::u16string::npos || cut + 1 == path.size()) {
            break;
        }
        // "C:\a" goes to "C:\", the root keeping its backslash.
        path.erase(cut == 2 && path[1] == u':' ? cut + 1 : cut);
    }
    return nullptr;
}

// Follows the folder that the dialog shows, so that the next showing opens there even
// when the user cancels.
class FolderEvents final : public IFileDialogEvents {
public:
    explicit FolderEvents(std::u16string folder) : folder_(std::move(folder)) {}

    const std::u16string& Folder() const { return folder_; }

    IFACEMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileDialogEvents)) {
            *object = static_cast<IFileDialogEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
    IFACEMETHODIMP_(ULONG) Release() override {
        const ULONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return left;
    }

    IFACEMETHODIMP OnFolderChange(IFileDialog* dialog) override {
        IShellItem* raw = nullptr;
        if (SUCCEEDED(dialog->GetFolder(&raw))) {
            const ComRef<IShellItem> folder(raw);
            std::u16string path = PathOf(folder.get());
            // A place without a file-system path (This PC, a library) is no folder to
            // open on; the last real one stays.
            if (!path.empty()) {
                folder_ = std::move(path);
            }
        }
        return S_OK;
    }
    IFACEMETHODIMP OnFileOk(IFileDialog*) override { return S_OK; }
    IFACEMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
    IFACEMETHODIMP OnSelectionChange(IFileDialog*) override { return S_OK; }
    IFACEMETHODIMP OnShareViolation(IFileDialog*, IShellItem*,
                                    FDE_SHAREVIOLATION_RESPONSE*) override {
        return E_NOTIMPL;
    }
    IFACEMETHODIMP OnTypeChange(IFileDialog*) override { return S_OK; }
    IFACEMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override {
        return E_NOTIMPL;
    }

private:
    ~FolderEvents() = default;

    LONG references_ = 1;
    std::u16string folder_;
};

}  // namespace

TFolderForm::TFolderForm() : currentFolder_(CurrentDirectory()) {}

bool TFolderForm::ShowModal(HWND owner) {
    IFileOpenDialog* raw = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&raw)))) {
        return false;
    }
    const ComRef<IFileOpenDialog> dialog(raw);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(L"Select folder");

    const std::u16string start = lastOpenFolder_.empty() ? CurrentDirectory() : lastOpenFolder_;
    // SetFolder, not SetDefaultFolder: the system would otherwise prefer the folder it
    // remembers for the program itself.
    if (const ComRef<IShellItem> folder = NearestFolder(start)) {
        dialog->SetFolder(folder.get());
    }

    const ComRef<FolderEvents> events(new FolderEvents(start));
    DWORD cookie = 0;
    const bool advised = SUCCEEDED(dialog->Advise(events.get(), &cookie));
    const HRESULT shown = dialog->Show(owner);
    if (advised) {
        dialog->Unadvise(cookie);
    }
    lastOpenFolder_ = events->Folder();
    if (FAILED(shown)) {
        return false;
    }

    IShellItem* chosen = nullptr;
    if (FAILED(dialog->GetResult(&chosen))) {
        return false;
    }
    const ComRef<IShellItem> result(chosen);
    std::u16string path = PathOf(result.get());
    if (path.empty()) {
        return false;
    }
    currentFolder_ = std::move(path);
    return true;
}

}  // namespace skivora
