# Windows 64-bit with MinGW-w64. The -posix compilers give std::thread and std::mutex;
# static linking leaves the programs without MinGW DLLs, so Wine or Windows runs them as
# they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SKIVORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SKIVORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKIVORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SKIVORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SKIVORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 is the oldest system the calls are written for (LCMapStringEx with
# linguistic casing, CompareStringEx).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# What Debian ships only for Linux (pugixml, GoogleTest's libraries) is built here from
# its sources, and ICU is not used: find modules for those names come first.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/win32)

# The tests run under Wine (tests/win/wine.sh picks the build's own prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine.sh ${CMAKE_BINARY_DIR})
