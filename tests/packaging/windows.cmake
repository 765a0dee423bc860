# What vantrope.exe carries for Windows: the version resource, the icon group and the manifest.
add_executable(windows_resources_tests resources_windows_test.cpp)
target_link_libraries(windows_resources_tests PRIVATE version GTest::gtest_main vantrope_warnings)
add_dependencies(windows_resources_tests vantrope)
gtest_discover_tests(windows_resources_tests DISCOVERY_TIMEOUT 120)

# The installer under wine, in a fresh prefix of its own: install, registration, the shell's handler
# check against it (the probe stands in for the installed program), reinstall, an install while the
# program runs, and an uninstall that leaves the prefix as it was.
if(TARGET vantrope_installer AND CMAKE_CROSSCOMPILING)
  add_executable(windows_scheme_handler_probe scheme_handler_probe_windows.cpp)
  set_target_properties(windows_scheme_handler_probe PROPERTIES OUTPUT_NAME scheme_handler_probe)
  windows_unicode_entry(windows_scheme_handler_probe)
  target_link_libraries(windows_scheme_handler_probe PRIVATE vantrope_shell vantrope_warnings)
  vantrope_copy_webview2_loader(windows_scheme_handler_probe)
  add_test(NAME windows_installer
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/windows-installer-test.sh
            $<TARGET_PROPERTY:vantrope_installer,VANTROPE_INSTALLER_FILE>
            $<TARGET_FILE:vantrope> ${VANTROPE_WEBVIEW2_LOADER_DLL}
            $<TARGET_FILE:windows_scheme_handler_probe> $<TARGET_FILE:windows_webview2_standin>
            ${CMAKE_BINARY_DIR}/wine-installer)
  set_tests_properties(windows_installer PROPERTIES TIMEOUT 600 LABELS windows_installer)
endif()

# Signing with a throw-away CA: the installer, the program and the uninstaller verify against it,
# and the signed installer passes the installer's test above.
if(TARGET vantrope_installer AND CMAKE_CROSSCOMPILING)
  add_test(NAME windows_signing
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/windows-signing-test.sh
            $<TARGET_FILE:vantrope> ${VANTROPE_WEBVIEW2_LOADER_DLL}
            $<TARGET_FILE:windows_scheme_handler_probe> $<TARGET_FILE:windows_webview2_standin>
            ${CMAKE_BINARY_DIR}/signing-test)
  set_tests_properties(windows_signing PROPERTIES TIMEOUT 900 LABELS windows_installer)
endif()
