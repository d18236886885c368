# Installation (cmake --install, any prefix, DESTDIR honoured) and the
# Debian packages made by CPack (tools/package).
#
# Two packages: "tarnwell" holds the executable, the launcher, the icons, the
# AppStream metadata and the man page, and needs no GUI library, so that it
# also serves a machine without a desktop (browser shell, dump mode).
# "tarnwell-window" adds the native window module and with it GTK and
# WebKitGTK; "tarnwell" recommends it.
include(GNUInstallDirs)

# The window module lies in a folder of its own under the library folder; the
# executable finds it there by this path relative to its own folder (and
# beside itself in the build tree).
set(TARNWELL_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tarnwell)
file(RELATIVE_PATH TARNWELL_MODULE_RELATIVE_DIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${TARNWELL_MODULE_INSTALL_DIR})
target_compile_definitions(tw_shell PRIVATE TARNWELL_MODULE_RELATIVE_DIR="${TARNWELL_MODULE_RELATIVE_DIR}")

install(TARGETS tarnwell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT core)
if(TARNWELL_WINDOW_MODULE)
  install(TARGETS ${TARNWELL_WINDOW_MODULE} LIBRARY DESTINATION ${TARNWELL_MODULE_INSTALL_DIR} COMPONENT window)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/data/tarnwell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT core)
configure_file(${CMAKE_SOURCE_DIR}/data/tarnwell.metainfo.xml ${CMAKE_BINARY_DIR}/tarnwell.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarnwell.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME example.tarnwell.Tarnwell.metainfo.xml COMPONENT core)
install(FILES ${CMAKE_SOURCE_DIR}/icons/tarnwell.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT core)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tarnwell.png COMPONENT core)
endforeach()

# The man page is the usage text, turned into roff by help2man; it and the
# change log are installed compressed, as Debian keeps them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP AND NOT CMAKE_CROSSCOMPILING)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/tarnwell.1.gz
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=read-only\ disk-space\ analyser
            --output=${CMAKE_BINARY_DIR}/tarnwell.1 $<TARGET_FILE:tarnwell>
    COMMAND ${GZIP} -9nf ${CMAKE_BINARY_DIR}/tarnwell.1
    DEPENDS tarnwell
    COMMENT "Writing the man page"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/tarnwell.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/tarnwell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT core)
endif()
if(GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog
    VERBATIM)
  add_custom_target(change_log ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
endif()
foreach(package tarnwell tarnwell-window)
  if(package STREQUAL tarnwell)
    set(component core)
  else()
    set(component window)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  if(GZIP)
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VENDOR "The Tarnwell developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwell developers <tarnwell@tarnwell.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only disk-space analyser")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarnwell.example/")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL core window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CORE_PACKAGE_NAME tarnwell)
set(CPACK_DEBIAN_CORE_PACKAGE_SECTION utils)
# CPack puts the summary above each package's description.
set(CPACK_DEBIAN_CORE_DESCRIPTION "Tarnwell walks the folders you name, adds up the sizes of their files and
shows where the space went: a drill-down treemap, the largest files, and
groups of identical files (proven by SHA-256) with the space their extra
copies waste. It never changes the files it scans. Without the window
package it shows its page in the default browser through a loopback
server, and it can scan headless and write the result as JSON.")
set(CPACK_DEBIAN_CORE_PACKAGE_RECOMMENDS "tarnwell-window, xdg-utils")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tarnwell-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "tarnwell (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "The native window of Tarnwell: the GTK and WebKitGTK window in which
it shows its page on a Linux desktop. Without it, Tarnwell opens its page
in the default browser.")
include(CPack)
