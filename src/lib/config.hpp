#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "url/url.hpp"

namespace vantrope {

inline constexpr std::string_view kProductName = "Vantrope";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "app.vantrope.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "vantrope";
inline constexpr std::uint16_t kDevServerPort = 3000;

// The file the configuration record is compiled from; start-up names it when
// the record lists no window ("no window in " + this).
inline constexpr std::string_view kConfigSourceName = "src/lib/config.cpp";

// A semantic version: major.minor.patch[-pre-release][+build].
struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;
  std::string build;

  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  std::string description;
  std::string authors;
  SemanticVersion version;
};

// The build settings the record depends on. The program uses the ones it was
// compiled with; tests make their own to look at both kinds of build.
struct BuildSettings {
  std::string web_host;         // host of the web application's https origin
  std::string dev_server_host;  // host of the development server (plain http, port 3000)
  bool dev_build = false;
};

const BuildSettings& compiled_build_settings();
// The address named when the WebView2 runtime is missing.
std::string_view webview2_download_url();

// "https://" + web host + "/". Throws std::runtime_error if the host does not
// make an origin with the root path.
url::Url web_app_origin(const BuildSettings& settings = compiled_build_settings());
// "http://" + development server host + ":3000/"; throws like web_app_origin.
url::Url dev_server_url(const BuildSettings& settings = compiled_build_settings());
// The front-end address in force for the kind of build.
url::Url active_frontend_url(const BuildSettings& settings = compiled_build_settings());

// The shell configuration record. Pure; throws std::runtime_error if a fixed
// value fails to parse, which ends start-up before any window exists.
shell::Config build_config(const BuildSettings& settings = compiled_build_settings());
PackageInfo build_package_info();

}  // namespace vantrope
