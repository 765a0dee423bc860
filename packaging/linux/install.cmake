# Install rules of the Linux desktop integration: the desktop entry, which
# also makes the program the handler of "vantrope" links (the program never
# registers the scheme itself), the icons under the entry's icon name, the
# AppStream metadata and the manual page.
include(GNUInstallDirs)

set(_vantrope_app_id app.vantrope.desktop)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${_vantrope_app_id}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# icons/<file> -> hicolor/<size>/apps/<app id>.png
foreach(_pair IN ITEMS "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME ${_vantrope_app_id}.png)
endforeach()

# What software centres show of the program (AppStream), under the desktop entry's id; the
# homepage is the web application's.
configure_file(${CMAKE_CURRENT_LIST_DIR}/${_vantrope_app_id}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${_vantrope_app_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${_vantrope_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian has them (-n: no name or time stamp in the file).
set(_vantrope_man_gz ${CMAKE_BINARY_DIR}/packaging/vantrope.1.gz)
add_custom_command(
  OUTPUT ${_vantrope_man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/vantrope.1 > ${_vantrope_man_gz}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vantrope.1
  VERBATIM)
add_custom_target(vantrope_manual ALL DEPENDS ${_vantrope_man_gz})
install(FILES ${_vantrope_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Lets the tests check the installed layout once these rules are in force.
set_property(GLOBAL PROPERTY VANTROPE_LINUX_INSTALL_RULES ON)
