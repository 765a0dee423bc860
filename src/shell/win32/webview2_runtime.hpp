#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrope::shell::win32 {

// The two entry points the program takes from WebView2Loader.dll. The library is loaded from the
// program's own folder the first time they are needed, not when the program starts, so that a
// launch that only hands over to the running instance never maps it.
struct WebView2Loader {
  decltype(&::CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&::GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
};

// The loaded entry points; nothing, and the reason in *error, when WebView2Loader.dll is missing
// from the program's folder or lacks them.
const WebView2Loader* webview2_loader(std::string* error);

// The version of the WebView2 runtime available to this user, as the loader reports it; nothing
// when there is none.
std::optional<std::wstring> webview2_runtime_version(const WebView2Loader& loader);

// The text of the dialog shown when no runtime is available, pointing at `download_url`.
std::wstring missing_runtime_text(std::string_view download_url);

// Loads the loader and checks that a runtime is available. When there is no runtime, shows the
// dialog titled "Error" (owned by no window: none exists yet); either failure gives the error that
// makes window creation fail.
std::optional<std::string> require_webview2_runtime(std::string_view download_url);

}  // namespace vantrope::shell::win32
