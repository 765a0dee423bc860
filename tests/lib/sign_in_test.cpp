#include "lib/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/config.hpp"

namespace {

struct LinkCase {
  const char* link;
  const char* finish;  // nullptr: not a sign-in link
};

TEST(SignIn, FinishingUrlForLinks) {
  const auto origin = vantrope::url::parse("https://app.vantrope.test/");
  ASSERT_TRUE(origin.has_value());
  const std::string finish = "https://app.vantrope.test/auth/desktop/finish?ticket=";
  const LinkCase cases[] = {
      {"vantrope://auth?ticket=abc", "abc"},
      {"VANTROPE://auth?ticket=abc", "abc"},     // the parser lower-cases the scheme
      {"vantrope://AUTH?ticket=abc", nullptr},   // the host keeps its case
      {"vantrope:auth?ticket=abc", nullptr},     // no host
      {"vantrope:///auth?ticket=abc", nullptr},  // empty host
      {"vantrope://login?ticket=abc", nullptr},
      {"vantrope://auth./?ticket=abc", nullptr},
      {"vantropes://auth?ticket=abc", nullptr},
      {"https://auth?ticket=abc", nullptr},
      {"vantrope://auth/any/path?x=1&ticket=abc#frag", "abc"},
      {"vantrope://user:pw@auth:99?ticket=abc", "abc"},
      {"vantrope://auth?ticket=a&ticket=b", "a"},
      {"vantrope://auth?&&ticket=x&", "x"},
      {"vantrope://auth?%74icket=x", "x"},  // the name is compared once decoded
      {"vantrope://auth?ticket=", ""},
      {"vantrope://auth?ticket", ""},
      {"vantrope://auth?ticket&ticket=b", ""},
      {"vantrope://auth", nullptr},
      {"vantrope://auth?", nullptr},
      {"vantrope://auth?other=1", nullptr},
      {"vantrope://auth?tickets=1", nullptr},
      {"vantrope://auth#ticket=1", nullptr},
      // The ticket is decoded, then encoded again by the form serializer.
      {"vantrope://auth?ticket=a+b", "a+b"},
      {"vantrope://auth?ticket=a%2Bb", "a%2Bb"},
      {"vantrope://auth?ticket=a~b", "a%7Eb"},
      {"vantrope://auth?ticket=%C3%A9", "%C3%A9"},
      {"vantrope://auth?ticket=\xC3\xA9", "%C3%A9"},
      {"vantrope://auth?ticket=a*-._Z9", "a*-._Z9"},
      {"vantrope://auth?ticket=a%26b%3Dc%23d", "a%26b%3Dc%23d"},
      {"vantrope://auth?ticket=%FF", "%EF%BF%BD"},       // not UTF-8
      {"vantrope://auth?ticket=%C3", "%EF%BF%BD"},       // cut-off sequence
      {"vantrope://auth?ticket=%E2%82x", "%EF%BF%BDx"},  // one U+FFFD per broken sequence
      {"vantrope://auth?ticket=%zz", "%25zz"},           // a stray "%" stays a "%"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto link = vantrope::url::parse(c.link);
    ASSERT_TRUE(link.has_value());
    const auto result = vantrope::sign_in_finish_url(*link, *origin);
    if (!c.finish) {
      EXPECT_FALSE(result.has_value()) << result->href();
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->href(), finish + c.finish);
    // The finishing address is a URL as the parser would make it.
    const auto reparsed = vantrope::url::parse(result->href());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(*reparsed, *result);
  }
}

TEST(SignIn, UsesTheCompiledWebApplicationOrigin) {
  const auto link = vantrope::url::parse("vantrope://auth?ticket=t");
  ASSERT_TRUE(link.has_value());
  const auto result = vantrope::sign_in_finish_url(*link);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->href(), "https://" + vantrope::compiled_build_settings().web_host +
                                "/auth/desktop/finish?ticket=t");
}

}  // namespace
