# The Debian package, made by CPack's DEB generator from the install rules (install.cmake and the
# program's own): `cpack --config <build>/CPackConfig.cmake` in a release build gives
# vantrope_<version>_<arch>.deb. scripts/package.sh deb does it all.
#
# No maintainer scripts: the desktop's own file triggers (desktop-file-utils, hicolor-icon-theme)
# refresh the desktop entry and icon caches when the package adds or removes its files.
include(GNUInstallDirs)

if(VANTROPE_DEV_BUILD)
  # A development build loads the local development server: nothing to give to users.
  message(STATUS "Development build: no Debian package (use the release preset)")
  return()
endif()

set(VANTROPE_PACKAGE_MAINTAINER "vantrope <desktop@vantrope.example>" CACHE STRING
    "Maintainer named in the Debian package")

# The files every Debian package carries under /usr/share/doc: the copyright notice and a
# compressed changelog (-n: no name or time stamp, so the package is the same on every build).
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${_changelog_gz}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  VERBATIM)
add_custom_target(vantrope_changelog ALL DEPENDS ${_changelog_gz})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_changelog_gz} DESTINATION ${_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR vantrope)
# The project's description ("Vantrope desktop app") in Debian's form: a synopsis does not start
# with the package's own name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop app of the Vantrope web application")
set(CPACK_PACKAGE_CONTACT "${VANTROPE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VANTROPE_WEB_HOST}/")
# The engine's sandbox for its page processes (bubblewrap, and xdg-dbus-proxy for the session bus
# inside it), which the program turns on; dpkg-shlibdeps adds the library packages the program
# links against, as it reads them from the binary.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every Git command runs the git program; without it the page is told where to get it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The synopsis is the summary above; CPack puts it before this longer text.
file(READ ${CMAKE_CURRENT_LIST_DIR}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
