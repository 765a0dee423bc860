/*
 * Pins the records that the configuration code builds from a set of BuildSettings. Two fixed
 * settings, one release and one development, go through build_config() so that the expected
 * addresses can be written out in full. Separate tests cover hosts that must be refused, the
 * package identity and version parsing. The last test uses the settings compiled into this build,
 * and so derives its expected addresses from them.
 */
#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "lib/context.hpp"

namespace {

using vantrope::BuildSettings;

// The fields are set by position: web host, development server host, development flag. The two
// differ in the last two fields, so a changed active address comes from those.
const BuildSettings kRelease{"app.vantrope.test", "localhost", false};
const BuildSettings kDevelopment{"app.vantrope.test", "devbox.local", true};

TEST(Config, Record) {
  const vantrope::shell::Config config = vantrope::build_config(kRelease);
  EXPECT_EQ(config.product_name, "Vantrope");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "app.vantrope.desktop");

  // A fatal check, because the next line indexes the first window and would read past the end of
  // an empty list.
  ASSERT_EQ(config.windows.size(), 1u);
  const vantrope::shell::WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantrope");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_FALSE(w.create) << "start-up creates the window, not the shell";
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focus);
  EXPECT_TRUE(w.decorations);

  EXPECT_FALSE(config.security.csp.has_value());
  EXPECT_FALSE(config.security.dev_csp.has_value());
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.asset_protocol);
  EXPECT_FALSE(config.security.global_api);

  // Compared as parsed JSON, so spacing and key order in the text do not matter.
  const auto expected_plugins =
      nlohmann::json::parse(R"({"deep-link": {"desktop": {"schemes": ["vantrope"]}}})");
  EXPECT_EQ(config.plugins, expected_plugins);

  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.icns",
                                          "icons/icon.ico"};
  EXPECT_EQ(config.icons, icons);
  EXPECT_FALSE(config.default_window_icon.has_value());
}

TEST(Config, FrontEndAddressesForBothKindsOfBuild) {
  const vantrope::shell::Config release = vantrope::build_config(kRelease);
  EXPECT_FALSE(release.dev_build);
  EXPECT_EQ(release.frontend_url, "https://app.vantrope.test/");
  EXPECT_EQ(release.dev_url, "http://localhost:3000/");
  EXPECT_EQ(release.active_frontend_url(), "https://app.vantrope.test/");
  // The free function works from the settings alone and must agree with the address the full
  // record gives.
  EXPECT_EQ(vantrope::active_frontend_url(kRelease).href(), "https://app.vantrope.test/");

  const vantrope::shell::Config dev = vantrope::build_config(kDevelopment);
  EXPECT_TRUE(dev.dev_build);
  EXPECT_EQ(dev.frontend_url, "https://app.vantrope.test/");
  EXPECT_EQ(dev.dev_url, "http://devbox.local:3000/");
  EXPECT_EQ(dev.active_frontend_url(), "http://devbox.local:3000/");
  EXPECT_EQ(vantrope::active_frontend_url(kDevelopment).href(), "http://devbox.local:3000/");

  // Host settings are canonicalised like any host.
  EXPECT_EQ(vantrope::build_config({"App.Vantrope.TEST", "LOCALHOST", false}).frontend_url,
            "https://app.vantrope.test/");
}

// A host setting that would make anything but a bare origin is refused at
// build time of the record rather than loaded.
TEST(Config, RefusesHostSettingsThatAreNotAHost) {
  // Each bad host is tried once as the web host and once as the development host, next to a valid
  // one, so the exception can only come from the bad one. Even a port is refused, as in
  // "app.test:8443".
  for (const char* host : {"", "app.test/evil", "user@app.test", "app.test:8443", "app.test?x",
                           "app.test#x", "bad host", "[::1"}) {
    SCOPED_TRACE(host);
    EXPECT_THROW(vantrope::build_config({host, "localhost", false}), std::runtime_error);
    EXPECT_THROW(vantrope::build_config({"app.test", host, true}), std::runtime_error);
  }
}

// The package name is lower case, unlike the product name "Vantrope" in the configuration record.
TEST(Config, PackageIdentity) {
  const vantrope::PackageInfo package = vantrope::build_package_info();
  EXPECT_EQ(package.name, "vantrope");
  EXPECT_EQ(package.description, "Vantrope desktop app");
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.version, (vantrope::SemanticVersion{0, 1, 0, "", ""}));
}

TEST(Config, SemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The refused texts include a missing or extra number, a leading zero ("01.0.0"), an empty
  // identifier ("1.0.0-", "1.0.0-a..b") and a character outside the allowed set ("1.0.0-a_b").
  const Case cases[] = {
      {"0.1.0", true},       {"1.22.333", true},    {"1.0.0-rc.1", true}, {"1.0.0-rc.1+b.5", true},
      {"1.0.0+build", true}, {"1.0", false},        {"1.0.0.0", false},   {"01.0.0", false},
      {"1.0.0-", false},     {"1.0.0-a..b", false}, {"1.0.0+", false},    {"a.b.c", false},
      {"1.0.x", false},      {"", false},           {"1.0.0-a_b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = vantrope::SemanticVersion::parse(c.text);
    EXPECT_EQ(v.has_value(), c.valid);
    // What parses must print back unchanged, so "1.0.0-rc.1+b.5" may lose neither its pre-release
    // nor its build part.
    if (v) {
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
  const auto v = vantrope::SemanticVersion::parse("0.1.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
}

TEST(Config, NamesTheFileItIsCompiledFrom) {
  // The constant is a path relative to the source root, so moving or renaming that file means
  // changing the constant too.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VANTROPE_SOURCE_DIR) /
                                      std::string(vantrope::kConfigSourceName)));
}

TEST(Config, ContextOfThisBuild) {
  const vantrope::StartupContext context = vantrope::build_context();
  const BuildSettings& settings = vantrope::compiled_build_settings();
  EXPECT_EQ(context.config.dev_build, settings.dev_build);
  // The expected text uses the setting as written, while build_config() lower-cases hosts. This
  // check therefore needs a compiled web host that is already lower case.
  EXPECT_EQ(context.config.frontend_url, "https://" + settings.web_host + "/");
  EXPECT_EQ(context.config.dev_url, "http://" + settings.dev_server_host + ":3000/");
  EXPECT_EQ(context.package.name, "vantrope");
  // An exact count: adding or removing an allowed entry means changing this number as well.
  EXPECT_EQ(context.access.allowed().size(), 105u);
  EXPECT_FALSE(vantrope::webview2_download_url().empty());
}

}  // namespace
