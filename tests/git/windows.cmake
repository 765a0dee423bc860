# A stand-in git.exe for the Windows process and runner tests.
add_executable(windows_fake_git fake_git_windows.cpp)
set_target_properties(windows_fake_git PROPERTIES OUTPUT_NAME git
  RUNTIME_OUTPUT_DIRECTORY ${VANTROPE_FAKE_GIT_WINDOWS_DIR})
windows_unicode_entry(windows_fake_git)
target_link_libraries(windows_fake_git PRIVATE shell32 vantrope_warnings)

# The shared Git runner over the Windows process layer.
add_executable(windows_git_runner_tests runner_windows_test.cpp)
target_compile_definitions(windows_git_runner_tests PRIVATE VANTROPE_GIT_DOWNLOAD_URL="${VANTROPE_GIT_DOWNLOAD_URL}")
target_link_libraries(windows_git_runner_tests PRIVATE vantrope_git GTest::gtest_main vantrope_warnings)
windows_use_fake_git(windows_git_runner_tests)
gtest_discover_tests(windows_git_runner_tests DISCOVERY_TIMEOUT 120)

# The pure rules (text decoding, path rules, value checks), built for Windows. The other tests
# here start a POSIX stand-in for git.
add_executable(windows_git_rules_tests text_test.cpp validate_test.cpp)
target_link_libraries(windows_git_rules_tests PRIVATE vantrope_git GTest::gtest_main vantrope_warnings)
gtest_discover_tests(windows_git_rules_tests DISCOVERY_TIMEOUT 120)
