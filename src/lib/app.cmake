# The program's start-up and window: everything the entry point calls.
add_library(vantrope_app STATIC
  run.cpp
  sign_in_handoff.cpp
  $<IF:$<BOOL:${WIN32}>,startup_thread_windows.cpp,startup_thread_posix.cpp>
)
target_include_directories(vantrope_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantrope_app
  PUBLIC vantrope_core vantrope_shell vantrope_git_commands vantrope_tasks Threads::Threads
  PRIVATE vantrope_warnings)
