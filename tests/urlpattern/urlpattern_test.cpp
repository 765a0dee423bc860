#include "urlpattern/urlpattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../url/idna_skip.hpp"

namespace {

using vantrope::urlpattern::Component;
using vantrope::urlpattern::UrlPattern;

vantrope::url::Url must_parse(const std::string& text) {
  auto u = vantrope::url::parse(text);
  if (!u)
    throw std::runtime_error("test URL does not parse: " + text);
  return *u;
}

struct MatchCase {
  const char* pattern;
  bool empty_matches_any;
  const char* url;
  bool matches;
};

TEST(UrlPattern, MatchesUrls) {
  const MatchCase cases[] = {
      // The access list's pattern for a web application origin.
      {"https://app.example.com/*", true, "https://app.example.com/", true},
      {"https://app.example.com/*", true, "https://app.example.com/a/b?x=1#frag", true},
      {"https://app.example.com/*", true, "https://APP.example.com:443/a", true},
      {"https://app.example.com/*", true, "https://user:pw@app.example.com/", true},
      {"https://app.example.com/*", true, "http://app.example.com/", false},
      {"https://app.example.com/*", true, "https://app.example.com:8443/", false},
      {"https://app.example.com/*", true, "https://evil.example.com/", false},
      {"https://app.example.com/*", true, "https://app.example.com.evil.test/", false},
      {"https://app.example.com/*", true, "https://sub.app.example.com/", false},
      {"https://app.example.com/*", true, "vantrope://app.example.com/", false},
      // Without a path, query or fragment the pattern still covers every page once normalised...
      {"https://app.example.com", true, "https://app.example.com/x?q#h", true},
      {"https://app.example.com/", true, "https://app.example.com/x?q#h", true},
      {"https://app.example.com/?#", true, "https://app.example.com/x?q#h", true},
      // ...while the standard's reading keeps "/" and the empty query exact.
      {"https://app.example.com/", false, "https://app.example.com/x", false},
      {"https://app.example.com/", false, "https://app.example.com/?q", true},
      {"https://app.example.com/?#", false, "https://app.example.com/?q", false},
      // Literal port, prefix paths, literal query and fragment.
      {"http://localhost:3000/*", false, "http://localhost:3000/x", true},
      {"http://localhost:3000/*", false, "http://localhost/x", false},
      {"https://h.test:443/*", false, "https://h.test/x", true},
      {"https://h.test/docs/*", false, "https://h.test/docs/", true},
      {"https://h.test/docs/*", false, "https://h.test/docs/a/b", true},
      {"https://h.test/docs/*", false, "https://h.test/docs", false},
      {"https://h.test/docs/*", false, "https://h.test/docsx", false},
      {"https://h.test/docs*", false, "https://h.test/docsx", true},
      {"https://h.test/docs*", false, "https://h.test/doc", false},
      {"https://h.test/docs/*", false, "https://h.test/docs//", true},
      {"https://h.test/a/b", false, "https://h.test/a/b", true},
      {"https://h.test/a/b", false, "https://h.test/a/b/", false},
      {"https://h.test/a/b", false, "https://h.test/a", false},
      {"https://h.test/a/b", false, "https://h.test/a/bc", false},
      {"https://h.test/", false, "https://h.test", true},
      {"foo://h.test/x*", false, "foo://h.test/xyz", true},
      {"foo://h.test/x*", false, "foo://h.test", false},
      {"https://h.test/a?x=1#top", false, "https://h.test/a?x=1#top", true},
      {"https://h.test/a?x=1#top", false, "https://h.test/a?x=2#top", false},
      {"https://h.test/a?x=1#top", false, "https://h.test/a?x=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
    std::string error;
    const auto pattern =
        UrlPattern::parse(c.pattern, {.empty_matches_any = c.empty_matches_any}, &error);
    ASSERT_TRUE(pattern.has_value()) << error;
    const vantrope::url::Url input = must_parse(c.url);
    EXPECT_EQ(pattern->matches(input), c.matches);
    EXPECT_EQ(pattern->exec(input).has_value(), c.matches);
  }
}

TEST(UrlPattern, CanonicalisesLiterals) {
  if (!vantrope::url::idna_available())
    GTEST_SKIP() << "the host needs IDNA, which this system lacks";
  const auto pattern = UrlPattern::parse(
      "HTTPS://B\xC3\xBC"
      "cher.EXAMPLE:443/caf\xC3\xA9 x/*");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->component_pattern(Component::protocol), "https");
  EXPECT_EQ(pattern->component_pattern(Component::hostname), "xn--bcher-kva.example");
  EXPECT_EQ(pattern->component_pattern(Component::port), "");
  EXPECT_EQ(pattern->component_pattern(Component::pathname), "/caf%C3%A9%20x/*");
  EXPECT_EQ(pattern->component_pattern(Component::username), "*");
  EXPECT_EQ(pattern->component_pattern(Component::search), "*");
  EXPECT_TRUE(pattern->matches(must_parse("https://xn--bcher-kva.example/caf%C3%A9%20x/1")));

  const auto exact = UrlPattern::parse("https://h.test/a/../b\t?a b#c d");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->component_pattern(Component::pathname), "/b");
  EXPECT_EQ(exact->component_pattern(Component::search), "a%20b");
  EXPECT_EQ(exact->component_pattern(Component::hash), "c%20d");
  EXPECT_TRUE(exact->matches(must_parse("https://h.test/b?a b#c d")));
}

TEST(UrlPattern, ReportsWhatAWildcardTook) {
  const auto pattern = UrlPattern::parse("https://h.test/docs/*");
  ASSERT_TRUE(pattern.has_value());
  const auto result = pattern->exec(must_parse("https://h.test/docs/a/b?q"));
  ASSERT_TRUE(result.has_value());
  const auto& path = (*result)[static_cast<std::size_t>(Component::pathname)];
  EXPECT_EQ(path.input, "/docs/a/b");
  EXPECT_EQ(path.wildcard, "a/b");
  const auto& host = (*result)[static_cast<std::size_t>(Component::hostname)];
  EXPECT_EQ(host.input, "h.test");
  EXPECT_FALSE(host.wildcard.has_value());
  EXPECT_EQ((*result)[static_cast<std::size_t>(Component::search)].wildcard, "q");
}

// Everything outside the supported shapes is refused rather than read some
// other way: each of these would match differently under the standard.
TEST(UrlPattern, RefusesSyntaxOutsideTheSubset) {
  const char* patterns[] = {
      "https://h.test/:id",         // named group
      "https://h.test/(a|b)",       // regular expression
      "https://h.test/{a}?",        // group with modifier
      "https://h.test/a\\*",        // escape
      "https://h.test/*?",          // modifier on a wildcard
      "https://h.test/a+",          // modifier
      "https://h.test/*/x",         // wildcard before the end
      "https://*.h.test/",          // wildcard before a literal
      "*://h.test/",                // wildcard protocol in a string
      "https://user:pass@h.test/",  // ":pass" is a named group
      "https://[::1]/",             // unescaped colons in an IPv6 literal
      "https://h.test:80*/",        // wildcard port prefix
      "https://h.test:99999/",      // port out of range
      "https://h.test:8a/",         // not a port
      "https://bad host/",          // invalid host
      "/relative/*",                // needs a base URL
      "data:text/plain",            // no authority
      "https:h.test/",              // no "//"
  };
  for (const char* text : patterns) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(UrlPattern::parse(text, {}, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(UrlPattern, BuildsFromADictionary) {
  vantrope::urlpattern::Init init;
  init[Component::protocol] = "https:";
  init[Component::pathname] = "/api/*";
  init[Component::search] = "?v=1";
  const auto pattern = UrlPattern::from_init(init);
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->component_pattern(Component::protocol), "https");
  EXPECT_EQ(pattern->component_pattern(Component::hostname), "*");
  EXPECT_EQ(pattern->component_pattern(Component::search), "v=1");
  EXPECT_TRUE(pattern->matches(must_parse("https://any.test/api/x?v=1")));
  EXPECT_FALSE(pattern->matches(must_parse("https://any.test/api?v=1")));
  EXPECT_FALSE(pattern->matches(must_parse("http://any.test/api/x?v=1")));

  init[Component::hostname] = "a:b";
  EXPECT_FALSE(UrlPattern::from_init(init).has_value());
}

}  // namespace
