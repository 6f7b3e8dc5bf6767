// Drives the Windows program from outside for the end-to-end test, as a user at the
// keyboard would, and reads its windows: one command a line on standard input, fields
// split by tabs, and one JSON object a line on standard output for each. The mouse is the
// X server's (the test moves and clicks it there): Wine programs on X take the pointer's
// place from X, so a pointer that only Wine moved would be pulled back.
//
//   skivora-driver [DESKTOP]
//
// With DESKTOP, the driver's thread joins that desktop (Wine's virtual desktop by its
// name) before it does anything else, so that its input and its window lists are the
// program's. Commands:
//
//   top                          every top-level window: handle, process, class, caption,
//                                shown, rectangle, owner
//   children HWND                every window under HWND, with its control number, class,
//                                text, shown, enabled, check state and rectangle
//   text HWND                    the window's text, asked of the window itself
//   settext HWND TEXT            sets it
//   keys CHORD                   presses a chord such as ctrl+alt+shift+h, esc or up
//   type TEXT                    types TEXT as characters
//   post HWND MESSAGE WP LP      posts a message (numbers in decimal or 0x hex)
//   send HWND MESSAGE WP LP      sends it, with a deadline, and gives the result
//   activate HWND                brings the window to the front
//   kill PID                     ends a process
//   alive PID                    whether a process still runs, and its exit code if not
//   watch FOLDER                 starts hearing FOLDER's news, as the program does
//   seen NAME                    whether news of NAME arriving in that folder has come,
//                                and how many times
//
// Handles go out and come in as decimal numbers. A command that fails answers
// {"error": "..."} and the driver goes on.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace skivora {
namespace {

// A window that does not answer within this time is reported, not waited for.
constexpr UINT kAnswerMs = 5000;

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string Quoted(const std::wstring& text) {
    std::string out = "\"";
    for (const unsigned char c : Utf8(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string Number(uint64_t value) {
    return std::to_string(value);
}

std::string HandleText(HWND window) {
    return Number(reinterpret_cast<uintptr_t>(window));
}

HWND HandleOf(const std::string& text) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(text, nullptr, 0)));
}

std::string RectText(const RECT& rect) {
    return "[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "]";
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Another process's control keeps its text to itself (an edit box, a tooltip): only
// WM_GETTEXT, sent to the window, gets it. A window that hangs gives an empty text.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs,
                             &length)) {
        return {};
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kAnswerMs, &copied)) {
        return {};
    }
    text.resize(copied);
    return text;
}

std::string TopLevelJson(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RECT rect{};
    GetWindowRect(window, &rect);
    wchar_t caption[512] = {};
    // Top-level captions are the system's to keep: reading them never waits on the window.
    InternalGetWindowText(window, caption, 512);
    return "{\"hwnd\":" + HandleText(window) + ",\"pid\":" + Number(pid) +
           ",\"class\":" + Quoted(ClassOf(window)) + ",\"text\":" + Quoted(caption) +
           ",\"visible\":" + (IsWindowVisible(window) ? "true" : "false") +
           ",\"rect\":" + RectText(rect) + ",\"owner\":" + HandleText(GetWindow(window, GW_OWNER)) +
           "}";
}

std::string ChildJson(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const std::wstring type = ClassOf(window);
    std::string check = "null";
    if (_wcsicmp(type.c_str(), L"Button") == 0) {
        DWORD_PTR state = 0;
        if (SendMessageTimeoutW(window, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &state)) {
            check = Number(state);
        }
    }
    return "{\"hwnd\":" + HandleText(window) + ",\"id\":" + std::to_string(GetDlgCtrlID(window)) +
           ",\"class\":" + Quoted(type) + ",\"text\":" + Quoted(TextOf(window)) +
           ",\"visible\":" + (IsWindowVisible(window) ? "true" : "false") +
           ",\"enabled\":" + (IsWindowEnabled(window) ? "true" : "false") + ",\"check\":" + check +
           ",\"parent\":" + HandleText(GetParent(window)) + ",\"rect\":" + RectText(rect) + "}";
}

BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::string ListJson(const std::vector<HWND>& windows, std::string (*json)(HWND)) {
    std::string out = "{\"windows\":[";
    for (size_t i = 0; i < windows.size(); ++i) {
        out += (i ? "," : "") + json(windows[i]);
    }
    return out + "]}";
}

struct Key {
    const char* name;
    WORD code;
};

constexpr Key kKeys[] = {
    {"ctrl", VK_CONTROL},   {"alt", VK_MENU},     {"shift", VK_SHIFT},   {"esc", VK_ESCAPE},
    {"enter", VK_RETURN},   {"tab", VK_TAB},      {"space", VK_SPACE},   {"up", VK_UP},
    {"down", VK_DOWN},      {"left", VK_LEFT},    {"right", VK_RIGHT},   {"home", VK_HOME},
    {"end", VK_END},        {"f10", VK_F10},      {"apps", VK_APPS},     {"delete", VK_DELETE},
    {"backspace", VK_BACK}, {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
};

WORD KeyCode(const std::string& name) {
    for (const Key& key : kKeys) {
        if (name == key.name) {
            return key.code;
        }
    }
    if (name.size() == 1 &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        return static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return 0;
}

INPUT KeyInput(WORD code, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (code == VK_UP || code == VK_DOWN || code == VK_LEFT || code == VK_RIGHT ||
        code == VK_HOME || code == VK_END || code == VK_DELETE || code == VK_PRIOR ||
        code == VK_NEXT) {
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    }
    return input;
}

bool Send(std::vector<INPUT>& inputs) {
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) ==
           inputs.size();
}

// Every key of the chord goes down in order and comes up in reverse, as fingers do.
std::string PressKeys(const std::string& chord) {
    std::vector<WORD> codes;
    size_t start = 0;
    while (start <= chord.size()) {
        const size_t plus = chord.find('+', start);
        const std::string name =
            chord.substr(start, plus == std::string::npos ? plus : plus - start);
        const WORD code = KeyCode(name);
        if (!code) {
            return "{\"error\":\"unknown key " + name + "\"}";
        }
        codes.push_back(code);
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    std::vector<INPUT> inputs;
    for (const WORD code : codes) {
        inputs.push_back(KeyInput(code, false));
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        inputs.push_back(KeyInput(*code, true));
    }
    return Send(inputs) ? "{\"ok\":true}" : "{\"error\":\"SendInput refused the keys\"}";
}

std::string TypeText(const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (const wchar_t c : text) {
        for (const bool up : {false, true}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = c;
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(input);
        }
    }
    return Send(inputs) ? "{\"ok\":true}" : "{\"error\":\"SendInput refused the text\"}";
}

// Wine hands a folder's news to every watcher of it in one go: once the driver has heard
// of an arrival, so has the program's watcher, and the test may act on that.
// Wine hands a folder's news to every watcher of it in one go: once the driver has heard
// of an arrival, so has the program's watcher, and the test may act on that.
struct FolderNews {
    HANDLE Folder = INVALID_HANDLE_VALUE;
    OVERLAPPED Read{};
    alignas(DWORD) char Buffer[64 * 1024];
    std::mutex Lock;
    // Once for each arrival: a name may come, go and come back.
    std::multiset<std::wstring> Arrived;
};
FolderNews news;

// The news that comes between two reads is kept for the next by the folder's handle, so
// nothing is missed once the first read is asked for.
bool AskForNews() {
    return ReadDirectoryChangesW(news.Folder, news.Buffer, sizeof news.Buffer, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                 nullptr, &news.Read, nullptr);
}

DWORD WINAPI HearNews(void*) {
    DWORD size = 0;
    while (GetOverlappedResult(news.Folder, &news.Read, &size, TRUE)) {
        for (DWORD offset = 0; size != 0;) {
            const auto* record =
                reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(news.Buffer + offset);
            if (record->Action == FILE_ACTION_ADDED ||
                record->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                const std::lock_guard<std::mutex> hold(news.Lock);
                news.Arrived.emplace(record->FileName, record->FileNameLength / sizeof(wchar_t));
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            offset += record->NextEntryOffset;
        }
        if (!AskForNews()) {
            break;
        }
    }
    return 0;
}

// Returns once the folder is watched: what arrives after the answer is heard.
std::string Watch(const std::wstring& folder) {
    if (news.Folder != INVALID_HANDLE_VALUE) {
        return "{\"error\":\"a folder is watched already\"}";
    }
    news.Folder = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (news.Folder == INVALID_HANDLE_VALUE) {
        return "{\"error\":\"cannot open the folder, error " + std::to_string(GetLastError()) +
               "\"}";
    }
    news.Read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!news.Read.hEvent || !AskForNews()) {
        return "{\"error\":\"the folder's news cannot be asked for, error " +
               std::to_string(GetLastError()) + "\"}";
    }
    const HANDLE thread = CreateThread(nullptr, 0, HearNews, nullptr, 0, nullptr);
    if (!thread) {
        return "{\"error\":\"no thread for the news\"}";
    }
    CloseHandle(thread);
    return "{\"ok\":true}";
}

LPARAM NumberOf(const std::string& text) {
    return static_cast<LPARAM>(std::stoll(text, nullptr, 0));
}

std::string Run(const std::vector<std::string>& field) {
    const std::string& command = field[0];
    auto need = [&](size_t count) {
        if (field.size() < count + 1) {
            throw std::invalid_argument(command + " needs " + std::to_string(count) + " arguments");
        }
    };
    if (command == "top") {
        std::vector<HWND> windows;
        EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
        return ListJson(windows, TopLevelJson);
    }
    if (command == "children") {
        need(1);
        std::vector<HWND> windows;
        EnumChildWindows(HandleOf(field[1]), Collect, reinterpret_cast<LPARAM>(&windows));
        return ListJson(windows, ChildJson);
    }
    if (command == "text") {
        need(1);
        return "{\"text\":" + Quoted(TextOf(HandleOf(field[1]))) + "}";
    }
    if (command == "settext") {
        need(2);
        const std::wstring text = Wide(field[2]);
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(HandleOf(field[1]), WM_SETTEXT, 0,
                                 reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                                 kAnswerMs, &result)) {
            return "{\"error\":\"the window did not take the text\"}";
        }
        return "{\"ok\":true}";
    }
    if (command == "keys") {
        need(1);
        return PressKeys(field[1]);
    }
    if (command == "type") {
        need(1);
        return TypeText(Wide(field[1]));
    }
    if (command == "post") {
        need(4);
        if (!PostMessageW(HandleOf(field[1]), static_cast<UINT>(NumberOf(field[2])),
                          static_cast<WPARAM>(NumberOf(field[3])), NumberOf(field[4]))) {
            return "{\"error\":\"PostMessage failed with " + Number(GetLastError()) + "\"}";
        }
        return "{\"ok\":true}";
    }
    if (command == "send") {
        need(4);
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(HandleOf(field[1]), static_cast<UINT>(NumberOf(field[2])),
                                 static_cast<WPARAM>(NumberOf(field[3])), NumberOf(field[4]),
                                 SMTO_ABORTIFHUNG, kAnswerMs, &result)) {
            return "{\"error\":\"no answer\"}";
        }
        return "{\"result\":" + Number(result) + "}";
    }
    if (command == "activate") {
        need(1);
        const HWND window = HandleOf(field[1]);
        SetForegroundWindow(window);
        return std::string("{\"ok\":") + (GetForegroundWindow() == window ? "true" : "false") + "}";
    }
    if (command == "kill") {
        need(1);
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                           static_cast<DWORD>(NumberOf(field[1])));
        if (!process) {
            return "{\"error\":\"no such process\"}";
        }
        const bool ended = TerminateProcess(process, 1) &&
                           WaitForSingleObject(process, kAnswerMs) == WAIT_OBJECT_0;
        CloseHandle(process);
        return ended ? "{\"ok\":true}" : "{\"error\":\"the process did not end\"}";
    }
    if (command == "alive") {
        need(1);
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                           static_cast<DWORD>(NumberOf(field[1])));
        if (!process) {
            return "{\"alive\":false,\"code\":null}";
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code == STILL_ACTIVE ? "{\"alive\":true}"
                                    : "{\"alive\":false,\"code\":" + Number(code) + "}";
    }
    if (command == "watch") {
        need(1);
        return Watch(Wide(field[1]));
    }
    if (command == "seen") {
        need(1);
        const std::lock_guard<std::mutex> hold(news.Lock);
        const std::size_t times = news.Arrived.count(Wide(field[1]));
        return std::string("{\"seen\":") + (times != 0 ? "true" : "false") +
               ",\"times\":" + std::to_string(times) + "}";
    }
    return "{\"error\":\"unknown command " + command + "\"}";
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

bool ReadLine(HANDLE input, std::string& line) {
    line.clear();
    char c = 0;
    DWORD count = 0;
    while (ReadFile(input, &c, 1, &count, nullptr) && count == 1) {
        if (c == '\n') {
            return true;
        }
        if (c != '\r') {
            line += c;
        }
    }
    return !line.empty();
}

void WriteLine(HANDLE output, const std::string& text) {
    const std::string line = text + "\n";
    DWORD written = 0;
    WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace
}  // namespace skivora

int wmain(int argc, wchar_t** argv) {
    using namespace skivora;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc > 1) {
        // The desktop is made by the program that the test starts beside the driver: it
        // may not be there yet.
        HDESK desktop = nullptr;
        const ULONGLONG deadline = GetTickCount64() + 60000;
        while (!(desktop = OpenDesktopW(argv[1], 0, FALSE, GENERIC_ALL)) &&
               GetTickCount64() < deadline) {
            Sleep(50);
        }
        if (!desktop || !SetThreadDesktop(desktop)) {
            WriteLine(output, "{\"error\":\"cannot join the desktop, error " +
                                  std::to_string(GetLastError()) + "\"}");
            return 1;
        }
    }
    WriteLine(output, "{\"ready\":true,\"pid\":" + Number(GetCurrentProcessId()) + "}");
    std::string line;
    while (ReadLine(input, line)) {
        std::string reply;
        try {
            reply = Run(Fields(line));
        } catch (const std::exception& error) {
            reply = "{\"error\":" + Quoted(Wide(error.what())) + "}";
        }
        WriteLine(output, reply);
    }
    return 0;
}
