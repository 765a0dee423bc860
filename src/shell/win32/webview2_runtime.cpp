#include "shell/win32/webview2_runtime.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>

namespace shell::win32 {

std::optional<std::wstring> webview2_runtime_version() {
  wchar_t* version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  // Some loader versions answer success with no version when nothing is installed.
  std::optional<std::wstring> out;
  if (SUCCEEDED(result) && version != nullptr && version[0] != L'\0')
    out = version;
  CoTaskMemFree(version);
  return out;
}

std::wstring missing_runtime_text(std::string_view download_url) {
  // The address is a build setting in ASCII; widened byte for byte.
  const std::wstring address(download_url.begin(), download_url.end());
  return L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
         L"from " +
         address +
         L"\n\nYou may have it installed on another user account, but it is not available for "
         L"this one.";
}

std::optional<std::string> require_webview2_runtime(std::string_view download_url) {
  if (webview2_runtime_version())
    return std::nullopt;
  MessageBoxW(nullptr, missing_runtime_text(download_url).c_str(), L"Error",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return "no WebView2 runtime is available to this user";
}

}  // namespace shell::win32
