// The WebView2 loader from beside the program, and the missing-runtime check over it. Wine has no
// WebView2 runtime, so there the check must find none; the dialog itself is not shown here (it
// waits for a click).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "shell/win32/webview2_runtime.hpp"
#include "support/helpers_windows.hpp"

namespace {

std::filesystem::path module_path(HMODULE module) {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Nothing maps the loader until it is asked for; then it comes from the program's own folder,
// whatever the working folder holds.
TEST(WebView2Loader, LoadedOnlyWhenAskedForAndFromTheProgramsFolder) {
  ASSERT_EQ(::GetModuleHandleW(L"WebView2Loader.dll"), nullptr);

  const std::filesystem::path decoy_folder =
      std::filesystem::temp_directory_path() /
      ("webview2-decoy-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(decoy_folder);
  std::filesystem::copy_file(module_path(nullptr), decoy_folder / "WebView2Loader.dll",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(decoy_folder);

  std::string error;
  const vantrope::shell::win32::WebView2Loader* loader =
      vantrope::shell::win32::webview2_loader(&error);
  std::filesystem::current_path(before);
  std::error_code ignored;
  std::filesystem::remove_all(decoy_folder, ignored);

  ASSERT_NE(loader, nullptr) << error;
  EXPECT_NE(loader->create_environment, nullptr);
  EXPECT_NE(loader->browser_version, nullptr);
  EXPECT_EQ(vantrope::shell::win32::webview2_loader(nullptr), loader) << "loaded once";
  HMODULE module = ::GetModuleHandleW(L"WebView2Loader.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(std::filesystem::equivalent(module_path(module).parent_path(),
                                          vantrope_test::program_folder()))
      << module_path(module);
}

TEST(WebView2Runtime, DialogTextNamesTheDownloadAddressBetweenBlankLines) {
  EXPECT_EQ(vantrope::shell::win32::missing_runtime_text("https://example.test/webview2/"),
            L"Could not find the WebView2 Runtime.\n"
            L"\n"
            L"Make sure it is installed or download it from https://example.test/webview2/\n"
            L"\n"
            L"You may have it installed on another user account, but it is not available for "
            L"this one.");
}

TEST(WebView2Runtime, VersionIsReportedOnlyWhenARuntimeIsInstalled) {
  const vantrope::shell::win32::WebView2Loader* loader =
      vantrope::shell::win32::webview2_loader(nullptr);
  ASSERT_NE(loader, nullptr);
  const auto version = vantrope::shell::win32::webview2_runtime_version(*loader);
  // Wine's registry never lists the runtime; a Windows machine with it installed names its
  // version, dotted.
  HKEY key = nullptr;
  const bool wine =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key != nullptr)
    RegCloseKey(key);
  if (wine) {
    EXPECT_FALSE(version.has_value());
  } else if (version) {
    EXPECT_NE(version->find(L'.'), std::wstring::npos);
  }
}

}  // namespace
