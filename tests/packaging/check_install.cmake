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
file(GLOB_RECURSE window_part LIST_DIRECTORIES false "${PREFIX}/lib/*")
list(FILTER window_part INCLUDE REGEX "/vantrope/libvantrope-window\\.so$")
if(NOT window_part)
  message(FATAL_ERROR "no window part under ${PREFIX}/lib")
endif()
# The installed entry finds its window part: without a display, and with no
# instance to hand over to, it gets as far as the toolkit's start.
file(MAKE_DIRECTORY "${PREFIX}/run")
file(CHMOD "${PREFIX}/run" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=${PREFIX}/run
                        HOME=${PREFIX}/home XDG_DATA_HOME=${PREFIX}/data "${PREFIX}/bin/vantrope"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
if(NOT status EQUAL 101 OR NOT out MATCHES "failed to initialise GTK")
  message(FATAL_ERROR "the installed program did not reach the toolkit (status ${status}):\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
