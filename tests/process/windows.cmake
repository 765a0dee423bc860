# The Windows process layer, with the fake git.exe as the child.
add_executable(windows_process_tests process_windows_test.cpp)
target_link_libraries(windows_process_tests PRIVATE vantrope_process GTest::gtest_main vantrope_warnings)
windows_use_fake_git(windows_process_tests)
gtest_discover_tests(windows_process_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
