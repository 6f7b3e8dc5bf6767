// The test support on Windows: the same helpers as on Linux, each in the Windows way.
// Folders are made under the prefix's temporary folder, a second process is started
// with CreateProcessW, and a file is held open without sharing, which is what "in use"
// means to a Windows move.
#include "support/TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/System.h"
#include "platform/Text.h"

namespace skivora::test {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(std::string_view utf8) {
    const std::u16string text = platform::FromNative(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& text) {
    return platform::ToNative(std::u16string(text.begin(), text.end()));
}

fs::path PathOf(const std::string& utf8) {
    return fs::path(Wide(utf8));
}

std::string UniqueFolder(const std::string& parent) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = parent + "skivora-test-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(GetTickCount()) + "-" +
                                 std::to_string(counter++);
        if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
            return path + "\\";
        }
    }
    throw std::runtime_error("cannot make a folder under " + parent);
}

// The folder of the running test program, where the helper programs are built too.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    for (std::size_t i = 0; i < argument.size(); ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(argument[i]);
    }
    return quoted + L"\"";
}

}  // namespace

TempDir::TempDir() {
    path_ = UniqueFolder(platform::ToNative(platform::TempPath()));
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(PathOf(path_), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(PathOf(path_), ignored);
}

std::u16string TempDir::Path16() const {
    return U16(path_);
}

// Drive T:, when the prefix maps it to another volume than the temporary folder's (a
// tmpfs, as tests/win/wine.sh does).
ShmDir::ShmDir() {
    DWORD other = 0, temp = 0;
    const std::wstring tempRoot = Wide(platform::ToNative(platform::TempPath()).substr(0, 3));
    if (!GetVolumeInformationW(L"T:\\", nullptr, 0, &other, nullptr, nullptr, nullptr, 0) ||
        !GetVolumeInformationW(tempRoot.c_str(), nullptr, 0, &temp, nullptr, nullptr, nullptr, 0) ||
        other == temp) {
        return;
    }
    try {
        path_ = UniqueFolder("T:\\");
    } catch (const std::runtime_error&) {
        path_.clear();
    }
}

// A folder on the small volume that the runner mounted and named (tests/win/small-volume.sh);
// its size is the runner's.
SmallVolume::SmallVolume(std::size_t) {
    const char* root = std::getenv("SKIVORA_SMALL_VOLUME");
    if (root == nullptr || *root == '\0') {
        return;
    }
    try {
        path_ = UniqueFolder(root);
    } catch (const std::runtime_error&) {
        path_.clear();
    }
}

SmallVolume::~SmallVolume() {
    if (Usable()) {
        std::error_code ignored;
        fs::remove_all(PathOf(path_), ignored);
    }
}

int SmallVolume::Fill() const {
    // Whole blocks, so that no file ends in a block with room left in it.
    const std::string block(4096, 'f');
    for (int count = 0;; ++count) {
        const std::wstring name = Wide(path_ + "fill-" + std::to_string(count));
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return count;
        }
        DWORD written = 0;
        const bool whole =
            WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
            written == block.size();
        CloseHandle(file);
        if (!whole) {
            DeleteFileW(name.c_str());
            return count;
        }
    }
}

ShmDir::~ShmDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(PathOf(path_), ignored);
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    const std::wstring wideName = Wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring old(size, L'\0');
        old.resize(GetEnvironmentVariableW(wideName.c_str(), old.data(), size));
        old_ = Utf8(old);
    }
    SetEnvironmentVariableW(wideName.c_str(), value ? Wide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
    SetEnvironmentVariableW(Wide(name_).c_str(), old_ ? Wide(*old_).c_str() : nullptr);
}

// The program finds its folders through the shell, which reads them from the current
// user's "User Shell Folders" key at every call, as folder redirection on Windows does:
// pointing those values into the home redirects the program as HOME and XDG_* do on
// Linux. The prefix is the build's own, and the old values come back when the home goes.
FakeHome::FakeHome()
    : homeEnv_("SKIVORA_TEST_HOME", home_.Path()),
      configEnv_("SKIVORA_TEST_CONFIG", std::nullopt),
      dataEnv_("TMP", home_.Path() + "tmp"),
      tmpEnv_("TEMP", home_.Path() + "tmp"),
      shellFolders_(*this) {}

namespace {

constexpr wchar_t UserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

}  // namespace

FakeHome::ShellFolders::ShellFolders(const FakeHome& home) {
    for (const std::string& folder :
         {home.Temp(), home.Desktop(), home.Documents(), home.AppData()}) {
        fs::create_directories(PathOf(folder));
    }
    const std::pair<const char*, std::string> folders[] = {{"Desktop", home.Desktop()},
                                                           {"Personal", home.Documents()},
                                                           {"Local AppData", home.AppData()}};
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UserShellFolders, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open the user's shell folders");
    }
    for (const auto& [name, path] : folders) {
        const std::wstring wideName = Wide(name);
        Saved saved{name, std::nullopt, 0};
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS) {
            std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key, wideName.c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS) {
                value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
                saved.Value = std::u16string(value.begin(), value.end());
                saved.Type = type;
            }
        }
        saved_.push_back(saved);
        // The shell wants the folder without its final delimiter.
        const std::wstring value = Wide(path.substr(0, path.size() - 1));
        RegSetValueExW(key, wideName.c_str(), 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

FakeHome::ShellFolders::~ShellFolders() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UserShellFolders, 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (const Saved& saved : saved_) {
        const std::wstring name = Wide(saved.Name);
        if (saved.Value) {
            const std::wstring value(saved.Value->begin(), saved.Value->end());
            RegSetValueExW(key, name.c_str(), 0, saved.Type,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(key, name.c_str());
        }
    }
    RegCloseKey(key);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
        names.push_back(Utf8(entry.path().filename().wstring()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ChildProcess::ChildProcess(const std::string& program)
    : ChildProcess(std::vector<std::string>{program}) {}

// A process group of its own, so that Signal can send it Ctrl+Break alone.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        line += (line.empty() ? L"" : L" ") + Quoted(Wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(Wide(argv[0]).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    CloseHandle(process.hThread);
    pid_ = static_cast<int>(process.dwProcessId);
    CloseHandle(process.hProcess);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 20000);
            CloseHandle(process);
        }
    }
}

// Windows has no signals between processes: a stop request is the console's Ctrl+Break.
void ChildProcess::Signal(int) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
    const HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_);
    if (process == nullptr) {
        return std::nullopt;
    }
    DWORD status = 0;
    const bool done =
        WaitForSingleObject(process, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &status);
    CloseHandle(process);
    if (!done) {
        return std::nullopt;
    }
    pid_ = -1;
    return static_cast<int>(status);
}

// hold-file.exe, started through CreateProcessW with a pipe on each side: it opens the
// file without sharing, says so, and holds it until its input pipe closes.
HeldFile::HeldFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readyRead, readyWrite, releaseRead, releaseWrite;
    if (!CreatePipe(&readyRead, &readyWrite, &inherit, 0) ||
        !CreatePipe(&releaseRead, &releaseWrite, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // The parent's ends must not be inherited, or the child would never see the end.
    SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(releaseWrite, HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = ProgramFolder() + L"hold-file.exe";
    std::wstring line = Quoted(program) + L" " + Quoted(Wide(path));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = releaseRead;
    startup.hStdOutput = readyWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(readyWrite);
    CloseHandle(releaseRead);
    if (!started) {
        CloseHandle(readyRead);
        CloseHandle(releaseWrite);
        throw std::runtime_error("cannot start hold-file.exe");
    }
    CloseHandle(process.hThread);
    // The header keeps POSIX numbers; kernel handles have 32 significant bits, so they
    // fit (as Windows documents for 32- and 64-bit programs that share them).
    pid_ = static_cast<int>(reinterpret_cast<std::intptr_t>(process.hProcess));
    release_ = static_cast<int>(reinterpret_cast<std::intptr_t>(releaseWrite));
    char status = 0;
    DWORD count = 0;
    const bool opened =
        ReadFile(readyRead, &status, 1, &count, nullptr) && count == 1 && status == 'y';
    CloseHandle(readyRead);
    if (!opened) {
        Release();
        throw std::runtime_error("the holding process could not open " + path);
    }
}

void HeldFile::Release() {
    if (pid_ > 0) {
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(release_)));
        const HANDLE process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(pid_));
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        pid_ = -1;
    }
}

}  // namespace skivora::test
