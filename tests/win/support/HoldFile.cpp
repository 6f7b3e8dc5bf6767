// Holds one file open without sharing, as a Windows program that is still writing it
// does, until its standard input ends: `hold-file PATH`. Writes "y" to its standard
// output once the file is open ("n" when it cannot be opened).
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE file = argc == 2 ? CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                  : INVALID_HANDLE_VALUE;
    const char status = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
    DWORD written = 0;
    WriteFile(out, &status, 1, &written, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    char ignored;
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &count, nullptr) && count > 0) {
    }
    CloseHandle(file);
    return 0;
}
