# vantrope.exe itself, started where no WebView2 runtime is installed (wine has none): the
# missing-runtime dialog, then the setup failure and status 101. The dialog must really be made, so
# under wine this test runs in a prefix of its own with wine's null display driver: windows exist
# and keep their state without any X server. The other tests' prefix has no display driver, where
# a message box returns at once.
add_executable(windows_program_tests program_windows_test.cpp)
target_compile_definitions(windows_program_tests PRIVATE
  VANTROPE_WEBVIEW2_DOWNLOAD_URL="${VANTROPE_WEBVIEW2_DOWNLOAD_URL}")
target_link_libraries(windows_program_tests PRIVATE vantrope_shell_webview2_runtime GTest::gtest_main
                      vantrope_warnings)
vantrope_copy_webview2_loader(windows_program_tests)
add_dependencies(windows_program_tests vantrope)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME windows_program_missing_webview2
    COMMAND env VANTROPE_WINE_NULL_DISPLAY=1 ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
            ${CMAKE_BINARY_DIR}/wine-windows $<TARGET_FILE:windows_program_tests>)
else()
  add_test(NAME windows_program_missing_webview2 COMMAND windows_program_tests)
endif()
set_tests_properties(windows_program_missing_webview2 PROPERTIES TIMEOUT 240 LABELS windows_program)

# vantrope.exe run end to end on a stand-in WebView2 runtime of our own (webview2_standin/): a test
# copy of the program in a folder of its own, beside the stand-in's WebView2Loader.dll (never beside
# the program that is built for shipping), with a stand-in default browser. Each scenario is one
# launch and one ctest entry; they share the null-display prefix and take turns, since the program
# runs once per user.
set(_standin_dir ${CMAKE_CURRENT_BINARY_DIR}/standin)
add_library(windows_webview2_standin SHARED webview2_standin/standin.cpp
                                            webview2_standin/WebView2Loader.def)
set_target_properties(windows_webview2_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${_standin_dir})
# The SDK's interface definitions only; the stand-in links nothing of the SDK.
target_include_directories(windows_webview2_standin SYSTEM PRIVATE
  $<TARGET_PROPERTY:WebView2::headers,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(windows_webview2_standin PRIVATE ole32 user32 vantrope_warnings)

add_executable(windows_fake_browser webview2_standin/fake_browser.cpp)
set_target_properties(windows_fake_browser PROPERTIES OUTPUT_NAME fake_browser
  RUNTIME_OUTPUT_DIRECTORY ${_standin_dir})
windows_unicode_entry(windows_fake_browser)
target_link_libraries(windows_fake_browser PRIVATE vantrope_warnings)

add_custom_target(windows_standin_program ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantrope> ${_standin_dir}/vantrope.exe
  DEPENDS vantrope windows_webview2_standin
  COMMENT "Test copy of vantrope.exe beside the stand-in WebView2 runtime"
  VERBATIM)

file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/standin_paths.hpp
  CONTENT "#pragma once\n#define VANTROPE_STANDIN_PROGRAM L\"${VANTROPE_TEST_PATH_PREFIX}${_standin_dir}/vantrope.exe\"\n#define VANTROPE_STANDIN_BROWSER L\"${VANTROPE_TEST_PATH_PREFIX}$<TARGET_FILE:windows_fake_browser>\"\n")
add_executable(windows_program_scenarios program_scenarios_windows_test.cpp)
target_include_directories(windows_program_scenarios PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(windows_program_scenarios PRIVATE advapi32 GTest::gtest_main vantrope_warnings)
add_dependencies(windows_program_scenarios windows_standin_program windows_fake_browser)
windows_use_fake_git(windows_program_scenarios)

# ctest name suffix, then the gtest filter.
set(_scenarios
  startup "Scenario.startup"
  git_commands "Scenario.git_success_refused_value_and_malformed_call"
  git_error "Scenario.git_error"
  git_large_answer "Scenario.git_large_answer"
  calls_judged_by_document "Scenario.calls_judged_by_the_calling_document"
  answers_only_to_caller "Scenario.answers_only_to_the_calling_document"
  failed_answer_reported "Scenario.failed_answer_is_reported"
  new_windows "Scenario.new_windows_open_in_the_browser_or_nowhere"
  window_move "Scenario.moving_the_window_tells_the_web_view"
  render_process_exit "Scenario.render_process_exit_reloads_the_page"
  browser_process_exit "Scenario.browser_process_exit_ends_with_a_report"
  second_launch "Scenario.second_launch_hands_over_the_sign_in_link"
  sign_in_during_creation "Scenario.sign_in_link_handed_over_during_creation"
  files_dropped "Scenario.files_dropped_are_the_shells"
  listeners_per_document "Program/ListenersPerDocument.*"
  downloads "Scenario.downloads_only_the_pages_own_through_the_save_dialog"
  frames_heard "Program/UnheardFramesTest.*/current_runtime"
  nested_frames_unheard "Program/UnheardFramesTest.*/without_nested_frame_events"
  frames_unannounced "Program/UnheardFramesTest.*/without_frame_events"
  frames_unheard "Program/UnheardFramesTest.*/without_frame_messages"
  environment_refused "Program/CreationFailures.*/environment_refused"
  environment_failed "Program/CreationFailures.*/environment_failed"
  controller_failed "Program/CreationFailures.*/controller_failed"
  scripts_failed "Program/CreationFailures.*/scripts_failed"
  quit_during_environment "Program/CreationFailures.*/quit_during_environment"
  quit_during_controller "Program/CreationFailures.*/quit_during_controller")
list(LENGTH _scenarios _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _scenarios ${_i} _name)
  list(GET _scenarios ${_j} _filter)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME windows_program_${_name}
      COMMAND env VANTROPE_WINE_NULL_DISPLAY=1 ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
              ${CMAKE_BINARY_DIR}/wine-windows $<TARGET_FILE:windows_program_scenarios>
              --gtest_filter=${_filter})
  else()
    add_test(NAME windows_program_${_name}
      COMMAND windows_program_scenarios --gtest_filter=${_filter})
  endif()
  set_tests_properties(windows_program_${_name} PROPERTIES TIMEOUT 240 LABELS windows_program
    RESOURCE_LOCK vantrope_program FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]|Running 0 tests")
endforeach()
set_tests_properties(windows_program_missing_webview2 PROPERTIES RESOURCE_LOCK vantrope_program)
