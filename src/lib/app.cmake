# The program's start-up and window: everything the entry point calls.
add_library(vantrope_app STATIC
  run.cpp
  sign_in_handoff.cpp
  $<IF:$<BOOL:${WIN32}>,startup_thread_windows.cpp,startup_thread_posix.cpp>
)
target_include_directories(vantrope_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantrope_app
  PUBLIC vantrope_core vantrope_shell vantrope_command_table vantrope_tasks Threads::Threads
  PRIVATE vantrope_warnings)

if(WIN32)
  target_sources(vantrope_app PRIVATE entry_windows.cpp)
  return()
endif()

# Linux: the window part, a shared library holding all of the above, which the
# entry loads only once the launch goes on (window_part.hpp). Only its one
# entry function is exported.
add_library(vantrope_window SHARED window_part_linux.cpp)
set_target_properties(vantrope_window PROPERTIES OUTPUT_NAME vantrope-window
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(vantrope_window PRIVATE vantrope_app vantrope_warnings)
target_link_options(vantrope_window PRIVATE -Wl,--exclude-libs,ALL)
# Under a sanitizer its runtime comes from the program that loads the window part.
if(NOT VANTROPE_SANITIZE)
  target_link_options(vantrope_window PRIVATE -Wl,-z,defs)
endif()

# The entry: the single-instance check with nothing but GLib, then the window part.
add_library(vantrope_entry STATIC entry_linux.cpp)
target_include_directories(vantrope_entry PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantrope_entry
  PUBLIC shell_instance_core ${CMAKE_DL_LIBS} PRIVATE vantrope_warnings)
