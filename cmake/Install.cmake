# Where a Linux user expects the program's files (`cmake --install`), and the Debian
# package made of them (the `package` target, through CPack).
if(NOT SKIVORA_UI OR WIN32)
    # The headless build exists for the sanitizers; it is nothing to install.
    return()
endif()

include(GNUInstallDirs)

set(SKIVORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(SKIVORA_MAINTAINER "Skivora developers <skivora@example.org>"
    CACHE STRING "The package's maintainer, as Name <address>")
# Dates in the metainfo, the manual page and the changelog: the day of the build, or
# the one SOURCE_DATE_EPOCH names for a reproducible package.
string(TIMESTAMP SKIVORA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP SKIVORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(SKIVORA_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${SKIVORA_PACKAGING_DIR}/org.skivora.Skivora.metainfo.xml.in
               ${SKIVORA_GENERATED_DIR}/org.skivora.Skivora.metainfo.xml @ONLY)
configure_file(${SKIVORA_PACKAGING_DIR}/skivora.1 ${SKIVORA_GENERATED_DIR}/skivora.1 @ONLY)
configure_file(${SKIVORA_PACKAGING_DIR}/changelog.in ${SKIVORA_GENERATED_DIR}/changelog @ONLY)

# Debian wants manual pages and changelogs compressed, without a time stamp inside.
find_program(SKIVORA_GZIP gzip REQUIRED)
foreach(name skivora.1 changelog)
    add_custom_command(
        OUTPUT ${SKIVORA_GENERATED_DIR}/${name}.gz
        COMMAND ${SKIVORA_GZIP} -9nc ${SKIVORA_GENERATED_DIR}/${name} >
                ${SKIVORA_GENERATED_DIR}/${name}.gz
        DEPENDS ${SKIVORA_GENERATED_DIR}/${name}
        VERBATIM)
endforeach()
add_custom_target(skivora_packaging_files ALL
                  DEPENDS ${SKIVORA_GENERATED_DIR}/skivora.1.gz
                          ${SKIVORA_GENERATED_DIR}/changelog.gz)

install(TARGETS skivora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKIVORA_PACKAGING_DIR}/skivora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/qt/resources/tray.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME skivora.svg)
install(FILES ${SKIVORA_GENERATED_DIR}/org.skivora.Skivora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${SKIVORA_GENERATED_DIR}/skivora.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SKIVORA_GENERATED_DIR}/changelog.gz ${SKIVORA_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skivora)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skivora)
set(CPACK_PACKAGE_VENDOR "Skivora developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SKIVORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the Desktop clear by moving new files into a folder")
set(CPACK_PACKAGE_DESCRIPTION
    "Skivora sits in the notification area, watches the Desktop folder and
moves every new file into one target folder once it has stayed unchanged
for two seconds. New folders can follow after a quiet delay. Files that
match exclusion patterns stay, and a name already taken in the target
folder is renamed aside, so nothing is overwritten.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SKIVORA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; Qt's platform plugins
# (xcb among them) are loaded at run time, so no tool can see that they are needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
# Directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
