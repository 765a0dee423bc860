#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::win32 {

// The version of the WebView2 runtime available to this user, as the loader reports it; nothing
// when there is none.
std::optional<std::wstring> webview2_runtime_version();

// The text of the dialog shown when no runtime is available, pointing at `download_url`.
std::wstring missing_runtime_text(std::string_view download_url);

// Checks that a runtime is available. When it is not, shows the dialog titled "Error" (owned by
// no window: none exists yet) and gives the error that makes window creation fail.
std::optional<std::string> require_webview2_runtime(std::string_view download_url);

}  // namespace shell::win32
