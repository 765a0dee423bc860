// Which launch argument lists the deep-link facility takes as a link.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/deep_link.hpp"

TEST(LaunchLink, OnlyASingleArgumentOfAConfiguredSchemeIsALink) {
  const std::vector<std::string> schemes = {"vantrope", "other"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the link alone", {"/bin/app", "vantrope://auth?ticket=abc"}, "vantrope://auth?ticket=abc"},
      {"another configured scheme", {"/bin/app", "other:thing"}, "other:thing"},
      {"scheme written in upper case, serialized",
       {"/bin/app", "VANTROPE://auth/%7e?q=1#f"},
       "vantrope://auth/%7e?q=1#f"},
      {"no arguments", {}, std::nullopt},
      {"program path only", {"/bin/app"}, std::nullopt},
      {"a link as the program path", {"vantrope://auth?ticket=abc"}, std::nullopt},
      {"among other arguments", {"/bin/app", "-v", "vantrope://auth?ticket=abc"}, std::nullopt},
      {"two links", {"/bin/app", "vantrope://a", "vantrope://b"}, std::nullopt},
      {"another scheme", {"/bin/app", "https://example.com/"}, std::nullopt},
      {"scheme as a prefix only", {"/bin/app", "vantropex://auth"}, std::nullopt},
      {"not a URL", {"/bin/app", "auth?ticket=abc"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vantrope::shell::launch_link(c.args, schemes), c.expected);
  }
  EXPECT_EQ(vantrope::shell::launch_link({"/bin/app", "vantrope://auth"}, {}), std::nullopt)
      << "no schemes configured";
}
