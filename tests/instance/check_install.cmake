# Installs the build into a scratch prefix and checks the desktop integration:
# the entry that makes the program the handler of "vantrope" links, and the
# icons under the entry's icon name.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(entry "${PREFIX}/share/applications/app.vantrope.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
file(STRINGS "${entry}" lines)
foreach(expected IN ITEMS "[Desktop Entry]" "Type=Application" "Exec=vantrope %u"
                          "Icon=app.vantrope.desktop" "MimeType=x-scheme-handler/vantrope;")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks the line '${expected}'")
  endif()
endforeach()

foreach(size IN ITEMS 32x32 128x128 256x256)
  set(icon "${PREFIX}/share/icons/hicolor/${size}/apps/app.vantrope.desktop.png")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "no icon at ${icon}")
  endif()
  file(SIZE "${icon}" bytes)
  if(bytes EQUAL 0)
    message(FATAL_ERROR "empty icon at ${icon}")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/bin/vantrope")
  message(FATAL_ERROR "no program at ${PREFIX}/bin/vantrope")
endif()
file(REMOVE_RECURSE "${PREFIX}")
