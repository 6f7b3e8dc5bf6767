# The Windows setup program, <build>/SkivoraSetup.exe, made by NSIS from
# packaging/windows/Skivora.nsi: `cmake --build <build> --target installer`. It is made
# again whenever the program is.
if(NOT SKIVORA_UI)
    # Without windows the program is the headless one, a console program for the tests.
    return()
endif()

set(SKIVORA_SETUP ${PROJECT_BINARY_DIR}/SkivoraSetup.exe)
set(SKIVORA_SETUP_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/Skivora.nsi)
set(SKIVORA_SETUP_ICON ${PROJECT_SOURCE_DIR}/src/ui/win32/Skivora.ico)
# The program goes in stripped, as in the Debian package: a tenth of its size. The
# build's own Skivora.exe keeps its debug information.
set(SKIVORA_SETUP_PROGRAM ${PROJECT_BINARY_DIR}/setup/Skivora.exe)

find_program(SKIVORA_MAKENSIS makensis)
if(NOT SKIVORA_MAKENSIS)
    # The program and its tests build without NSIS; only this target needs it.
    message(STATUS "makensis not found: the installer target will fail until NSIS is installed "
                   "(Debian package nsis, see scripts/install-deps.sh)")
    add_custom_target(
        installer
        COMMAND ${CMAKE_COMMAND} -E echo
                "makensis not found: install NSIS (Debian package nsis) and configure again"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    return()
endif()

if(CMAKE_STRIP)
    set(SKIVORA_SETUP_COPY ${CMAKE_STRIP} -o ${SKIVORA_SETUP_PROGRAM} $<TARGET_FILE:skivora>)
else()
    set(SKIVORA_SETUP_COPY ${CMAKE_COMMAND} -E copy $<TARGET_FILE:skivora> ${SKIVORA_SETUP_PROGRAM})
endif()
# -WX: a warning in the script fails the build.
add_custom_command(
    OUTPUT ${SKIVORA_SETUP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/setup
    COMMAND ${SKIVORA_SETUP_COPY}
    COMMAND
        ${SKIVORA_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DSKIVORA_VERSION=${PROJECT_VERSION}
        -DSKIVORA_PROGRAM=${SKIVORA_SETUP_PROGRAM} -DSKIVORA_ICON=${SKIVORA_SETUP_ICON}
        -DSKIVORA_OUTPUT=${SKIVORA_SETUP} ${SKIVORA_SETUP_SCRIPT}
    DEPENDS skivora ${SKIVORA_SETUP_SCRIPT} ${SKIVORA_SETUP_ICON}
    COMMENT "Making the setup program SkivoraSetup.exe"
    VERBATIM)
add_custom_target(installer DEPENDS ${SKIVORA_SETUP})
