# The Windows installer, made by NSIS's makensis from installer.nsi: per-user, registers the
# "vantrope" link scheme, and ships vantrope.exe with WebView2Loader.dll. Built with the program
# when makensis is found (scripts/install-deps.sh --windows installs it);
# <build>/packaging/vantrope-<version>-setup.exe.
find_program(VANTROPE_MAKENSIS makensis)
if(NOT VANTROPE_MAKENSIS)
  message(STATUS "No makensis: the Windows installer is not built")
  return()
endif()

set(VANTROPE_INSTALLER ${CMAKE_BINARY_DIR}/packaging/vantrope-${PROJECT_VERSION}-setup.exe)
add_custom_command(
  OUTPUT ${VANTROPE_INSTALLER}
  COMMAND ${VANTROPE_MAKENSIS} -V2 -WX -DVERSION=${PROJECT_VERSION} -DPROGRAM=$<TARGET_FILE:vantrope>
          -DLOADER=${VANTROPE_WEBVIEW2_LOADER_DLL} -DICON=${PROJECT_SOURCE_DIR}/icons/icon.ico
          -DWEBVIEW2_URL=${VANTROPE_WEBVIEW2_DOWNLOAD_URL} -DOUTFILE=${VANTROPE_INSTALLER}
          ${CMAKE_CURRENT_LIST_DIR}/installer.nsi
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/installer.nsi vantrope $<TARGET_FILE:vantrope>
          ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Making the Windows installer ${VANTROPE_INSTALLER}"
  VERBATIM)
add_custom_target(vantrope_installer ALL DEPENDS ${VANTROPE_INSTALLER})
set_property(TARGET vantrope_installer PROPERTY VANTROPE_INSTALLER_FILE ${VANTROPE_INSTALLER})
