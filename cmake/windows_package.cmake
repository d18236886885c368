# The Windows packages of the stripped program: the installer (NSIS, built
# by Debian's makensis) and a portable zip, in build/windows/packages/.
# Built on request: `cmake --build --preset windows --target windows_packages`
# (tools/package windows).
set(TARNWELL_PACKAGES ${CMAKE_BINARY_DIR}/packages)
set(TARNWELL_INSTALLER ${TARNWELL_PACKAGES}/tarnwell-${PROJECT_VERSION}-setup.exe)
set(TARNWELL_PORTABLE ${TARNWELL_PACKAGES}/tarnwell-${PROJECT_VERSION}-portable.zip)
configure_file(${CMAKE_SOURCE_DIR}/src/app/windows/installer.nsi.in ${GENERATED}/installer.nsi @ONLY)

find_program(MAKENSIS makensis)
if(MAKENSIS)
  add_custom_command(
    OUTPUT ${TARNWELL_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWELL_PACKAGES}
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DEXE=$<TARGET_FILE:tarnwell> -DOUTFILE=${TARNWELL_INSTALLER}
            ${GENERATED}/installer.nsi
    DEPENDS tarnwell ${GENERATED}/installer.nsi ${CMAKE_SOURCE_DIR}/icons/icon.ico
    COMMENT "Making the installer"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${TARNWELL_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: tools/setup windows installs it (Debian's nsis)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# The zip holds one folder named after the version, with the program in it.
set(_portable_dir ${CMAKE_BINARY_DIR}/portable/tarnwell-${PROJECT_VERSION})
add_custom_command(
  OUTPUT ${TARNWELL_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWELL_PACKAGES} ${_portable_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnwell> ${_portable_dir}/tarnwell.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TARNWELL_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/portable
          ${CMAKE_COMMAND} -E tar cf ${TARNWELL_PORTABLE} --format=zip tarnwell-${PROJECT_VERSION}
  DEPENDS tarnwell
  COMMENT "Making the portable zip"
  VERBATIM)

add_custom_target(windows_packages DEPENDS ${TARNWELL_INSTALLER} ${TARNWELL_PORTABLE})
