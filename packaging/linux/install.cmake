# Install rules of the Linux desktop integration: the desktop entry, which
# also makes the program the handler of "vantrope" links (the program never
# registers the scheme itself), and the icons under the entry's icon name.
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

# Lets the tests check the installed layout once these rules are in force.
set_property(GLOBAL PROPERTY VANTROPE_LINUX_INSTALL_RULES ON)
