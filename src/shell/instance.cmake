# Single instance and deep links. Included by src/shell/CMakeLists.txt; the
# hand-over core needs only GLib, so its tests run without a display.
include_guard(GLOBAL)

# Windows brings its own hand-over and registry lookup with its backend.
if(WIN32)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SHELL_INSTANCE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(shell_instance_core STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance_unix.cpp)
target_include_directories(shell_instance_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(shell_instance_core PUBLIC PkgConfig::SHELL_INSTANCE_GLIB
                      nlohmann_json::nlohmann_json PRIVATE vantrope_warnings)

# The facilities themselves join the shell library.
if(TARGET vantrope_shell AND NOT WIN32)
  target_sources(vantrope_shell PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/single_instance_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deep_link_linux.cpp)
  target_link_libraries(vantrope_shell PUBLIC shell_instance_core)
endif()
