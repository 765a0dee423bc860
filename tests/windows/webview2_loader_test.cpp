// The WebView2 SDK as the program uses it: its headers compile here, and WebView2Loader.dll is
// linked through its import library and loaded from beside the executable.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>

#include <filesystem>
#include <string>

#include "windows/support.hpp"

namespace {

TEST(WebView2Loader, LoadsFromTheProgramsFolderAndAnswersTheRuntimeQuery) {
  wchar_t* version = nullptr;
  const HRESULT result = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  // With a runtime installed the query names its version; without one (as under wine) it fails and
  // names none. Either way the loader answered, which is what the missing-runtime path relies on.
  if (SUCCEEDED(result)) {
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::wcslen(version), 0u);
    ::CoTaskMemFree(version);
  } else {
    EXPECT_EQ(version, nullptr);
  }

  HMODULE loader = ::GetModuleHandleW(L"WebView2Loader.dll");
  ASSERT_NE(loader, nullptr);
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(loader, path.data(), static_cast<DWORD>(path.size())));
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path).parent_path(),
                                          vantrope_test::program_folder()))
      << vantrope_test::utf8(path);
}

}  // namespace
