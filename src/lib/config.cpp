// The shell configuration record, compiled in. The build settings below come
// from the CMake cache (see src/lib/CMakeLists.txt); nothing is read at run time.
#include "lib/config.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/program_icon.hpp"

#ifndef VANTROPE_WEB_HOST
#error "VANTROPE_WEB_HOST must be defined by the build"
#endif
#ifndef VANTROPE_DEV_SERVER_HOST
#error "VANTROPE_DEV_SERVER_HOST must be defined by the build"
#endif
#ifndef VANTROPE_DEV_BUILD
#error "VANTROPE_DEV_BUILD must be defined by the build (0 or 1)"
#endif
#ifndef VANTROPE_WEBVIEW2_DOWNLOAD_URL
#error "VANTROPE_WEBVIEW2_DOWNLOAD_URL must be defined by the build"
#endif

namespace vantrope {

namespace {

bool parse_number(std::string_view text, unsigned& out) {
  // Semantic versions forbid leading zeros in numeric identifiers.
  if (text.empty() || (text.size() > 1 && text.front() == '0'))
    return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty())
    return false;
  std::size_t run = 0;
  for (char c : text) {
    if (c == '.') {
      if (run == 0)
        return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

// Parses one of the record's fixed addresses and checks that the host setting
// made exactly the origin intended: a host that smuggled in a path, user
// name or port would otherwise widen or move what the window loads.
url::Url origin_url(std::string_view scheme, const std::string& host,
                    std::optional<std::uint16_t> port) {
  std::string text(scheme);
  text.append("://").append(host);
  if (port)
    text.append(":").append(std::to_string(*port));
  text.push_back('/');
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != scheme || !parsed->host || parsed->host->empty() ||
      !parsed->username.empty() || !parsed->password.empty() || parsed->port != port ||
      parsed->pathname() != "/" || parsed->query || parsed->fragment)
    throw std::runtime_error("invalid front-end address " + text);
  return *parsed;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build))
      return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release))
      return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos)
    return std::nullopt;
  if (!parse_number(text.substr(0, dot1), v.major) ||
      !parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(text.substr(dot2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    s += "-" + pre_release;
  if (!build.empty())
    s += "+" + build;
  return s;
}

const BuildSettings& compiled_build_settings() {
  static const BuildSettings settings{VANTROPE_WEB_HOST, VANTROPE_DEV_SERVER_HOST,
                                      VANTROPE_DEV_BUILD != 0};
  return settings;
}

std::string_view webview2_download_url() {
  return VANTROPE_WEBVIEW2_DOWNLOAD_URL;
}

url::Url web_app_origin(const BuildSettings& settings) {
  return origin_url("https", settings.web_host, std::nullopt);
}

url::Url dev_server_url(const BuildSettings& settings) {
  return origin_url("http", settings.dev_server_host, kDevServerPort);
}

url::Url active_frontend_url(const BuildSettings& settings) {
  return settings.dev_build ? dev_server_url(settings) : web_app_origin(settings);
}

shell::Config build_config(const BuildSettings& settings) {
  shell::Config config;
  config.product_name = kProductName;
  if (!SemanticVersion::parse(kVersion))
    throw std::runtime_error("invalid version " + std::string(kVersion));
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.frontend_url = web_app_origin(settings).href();
  config.dev_url = dev_server_url(settings).href();
  config.dev_build = settings.dev_build;

  shell::WindowConfig window;
  window.label = kMainWindowLabel;
  window.url = "index.html";  // the front-end address itself
  window.title = "Vantrope";
  window.width = 1200.0;
  window.height = 800.0;
  // Start-up creates the window itself, with its new-window handler attached.
  window.create = false;
  config.windows.push_back(std::move(window));

  config.security.csp.reset();
  config.security.dev_csp.reset();
  config.security.freeze_prototype = false;
  config.security.asset_protocol = false;
  config.security.global_api = false;

  config.plugins = nlohmann::json::object();
  config.plugins["deep-link"]["desktop"]["schemes"] =
      nlohmann::json::array({std::string(kDeepLinkScheme)});

  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.default_window_icon = shell::load_program_icon();
  config.runtime_download_url = webview2_download_url();
  return config;
}

PackageInfo build_package_info() {
  auto version = SemanticVersion::parse(kVersion);
  if (!version)
    throw std::runtime_error("invalid version " + std::string(kVersion));
  return PackageInfo{"vantrope", "Vantrope desktop app", "", std::move(*version)};
}

}  // namespace vantrope
