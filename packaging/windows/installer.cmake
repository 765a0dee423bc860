# The Windows installer, made by NSIS's makensis from installer.nsi through make-installer.sh:
# per-user, registers the "vantrope" link scheme, and ships vantrope.exe with WebView2Loader.dll.
# Built with the program when makensis is found (scripts/install-deps.sh --windows installs it);
# <build>/packaging/vantrope-<version>-setup.exe.
find_program(VANTROPE_MAKENSIS makensis)
if(NOT VANTROPE_MAKENSIS)
  message(STATUS "No makensis: the Windows installer is not built")
  return()
endif()

set(VANTROPE_INSTALLER ${CMAKE_BINARY_DIR}/packaging/vantrope-${PROJECT_VERSION}-setup.exe)
# make-installer.sh signs what it packs when the environment names a certificate; a build with
# another certificate, or none, needs the installer made again (scripts/package.sh removes it).
add_custom_command(
  OUTPUT ${VANTROPE_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E env MAKENSIS=${VANTROPE_MAKENSIS}
          ${CMAKE_CURRENT_LIST_DIR}/make-installer.sh ${VANTROPE_INSTALLER} ${PROJECT_VERSION}
          $<TARGET_FILE:vantrope> ${VANTROPE_WEBVIEW2_LOADER_DLL} ${PROJECT_SOURCE_DIR}/icons/icon.ico
          ${VANTROPE_WEBVIEW2_DOWNLOAD_URL}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/installer.nsi ${CMAKE_CURRENT_LIST_DIR}/make-installer.sh
          vantrope $<TARGET_FILE:vantrope> ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Making the Windows installer ${VANTROPE_INSTALLER}"
  VERBATIM)
add_custom_target(vantrope_installer ALL DEPENDS ${VANTROPE_INSTALLER})
set_property(TARGET vantrope_installer PROPERTY VANTROPE_INSTALLER_FILE ${VANTROPE_INSTALLER})
