// The missing-runtime check over the real WebView2 loader. Wine has no WebView2 runtime, so there
// the check must find none; the dialog itself is not shown here (it waits for a click).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell/win32/webview2_runtime.hpp"

namespace {

TEST(WebView2Runtime, DialogTextNamesTheDownloadAddressBetweenBlankLines) {
  EXPECT_EQ(shell::win32::missing_runtime_text("https://example.test/webview2/"),
            L"Could not find the WebView2 Runtime.\n"
            L"\n"
            L"Make sure it is installed or download it from https://example.test/webview2/\n"
            L"\n"
            L"You may have it installed on another user account, but it is not available for "
            L"this one.");
}

TEST(WebView2Runtime, VersionIsReportedOnlyWhenARuntimeIsInstalled) {
  const auto version = shell::win32::webview2_runtime_version();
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
