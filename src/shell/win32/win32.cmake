# The shell's Windows parts. Included by src/shell/CMakeLists.txt in place of the GTK backend.

# The single-instance hand-over (named mutex and pipe), in a library of its own so its tests run
# without a window.
add_library(shell_instance_core STATIC ${CMAKE_CURRENT_LIST_DIR}/instance_channel.cpp)
target_include_directories(shell_instance_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(shell_instance_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads
                      PRIVATE advapi32 vantrope_warnings)

# Facilities of the shell whose system side is Windows-specific: the single instance over the
# hand-over, the opener over ShellExecuteExW. They need the window thread's App, so they join the
# shell library with the Win32 backend; until then they are compiled here, with warnings as
# errors, and linked into nothing.
add_library(shell_win32_facilities OBJECT
  ${PROJECT_SOURCE_DIR}/src/shell/single_instance_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opener_win32.cpp)
target_link_libraries(shell_win32_facilities PRIVATE shell_instance_core vantrope_url vantrope_warnings)

# The window icon from the executable's icon group, for the configuration.
add_library(shell_program_icon STATIC ${CMAKE_CURRENT_LIST_DIR}/program_icon.cpp)
target_include_directories(shell_program_icon PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(shell_program_icon PUBLIC nlohmann_json::nlohmann_json
                      PRIVATE gdi32 user32 vantrope_warnings)

# The WebView2 runtime check and its dialog.
if(TARGET WebView2::loader)
  add_library(shell_webview2_runtime STATIC ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime.cpp)
  target_include_directories(shell_webview2_runtime PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(shell_webview2_runtime PUBLIC WebView2::loader
                        PRIVATE ole32 user32 vantrope_warnings)
endif()
