# GoogleTest for Windows, built from the sources that Debian's googletest package
# installs, with the same GTest:: names that the Linux build's package gives.
if(NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    foreach(name gtest gtest_main gmock gmock_main)
        target_compile_options(${name} PRIVATE -w)
    endforeach()
endif()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
