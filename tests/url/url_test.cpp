// Behaviour beyond the shared conformance vectors: byte input that is not
// UTF-8 (possible from C++ callers, never from a page), the host parser on its
// own, origins and the serializer's fragment option.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "idna_skip.hpp"
#include "url/url.hpp"

namespace {

struct Expectation {
  std::string input;
  std::optional<std::string> href;  // nothing: the parse fails
};

TEST(Parse, BytesThatAreNotUtf8) {
  const std::vector<Expectation> cases = {
      // Stray bytes are escaped one by one wherever a component is encoded.
      {"https://h/\xFF?\xC3#\x80", "https://h/%FF?%C3#%80"},
      {"sc:\xFE", "sc:%FE"},
      {"sc://\xE9/", "sc://%E9/"},
      // A special host is decoded as UTF-8 first; U+FFFD is not a valid domain.
      {"https://\xE9.example/", std::nullopt},
      {"https://%E9.example/", std::nullopt},
      {"https://%C3%A9.example/", "https://xn--9ca.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (url_test::skip_without_idna(c.input))
      continue;
    const auto parsed = vantrope::url::parse(c.input);
    ASSERT_EQ(parsed.has_value(), c.href.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->href(), *c.href);
    }
  }
}

TEST(ParseHost, SpecialAndOpaqueHosts) {
  struct Case {
    std::string input;
    bool opaque;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"ExAmple.COM", false, "example.com"},
      {"0x7f.1", false, "127.0.0.1"},
      {"017700000001", false, "127.0.0.1"},
      {"4294967295", false, "255.255.255.255"},
      {"4294967296", false, std::nullopt},
      {"1.2.3.4.5", false, std::nullopt},
      {"09.1.1.1", false, std::nullopt},
      {"1.2.3.4.", false, "1.2.3.4"},
      {"a.1", false, std::nullopt},
      {"a.b1", false, "a.b1"},
      {"[0:0:0:0:0:0:0:1]", false, "[::1]"},
      {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
      {"[1:0:2:0:3:0:4:0]", false, "[1:0:2:0:3:0:4:0]"},
      {"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]"},
      {"[::1", false, std::nullopt},
      {"[1::2::3]", false, std::nullopt},
      {"[::1.2.3]", false, std::nullopt},
      {"a%2Fb", false, std::nullopt},
      {"a b", true, std::nullopt},
      {"A%zz\x01", true, "A%zz%01"},
      {"[::1]", true, "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.opaque ? " (opaque)" : ""));
    EXPECT_EQ(vantrope::url::parse_host(c.input, c.opaque), c.host);
  }
}

TEST(Url, OriginAndFragmentlessHref) {
  const std::vector<std::pair<std::string, std::string>> origins = {
      {"https://user:pw@Example.com:443/a?b#c", "https://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"blob:https://a.example:81/uuid", "https://a.example:81"},
      {"blob:ftp://a.example/uuid", "null"},
      {"file:///etc/hosts", "null"},
      {"vantrope://auth?ticket=1", "null"},
  };
  for (const auto& [input, origin] : origins) {
    SCOPED_TRACE(input);
    const auto parsed = vantrope::url::parse(input);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->origin(), origin);
  }
  const auto u = vantrope::url::parse("https://a.example/p?q#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(true), "https://a.example/p?q");
  EXPECT_EQ(u->href(), "https://a.example/p?q#frag");
}

TEST(Url, DefaultPorts) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"http", 80},
      {"https", 443},
      {"ws", 80},
      {"wss", 443},
      {"ftp", 21},
      {"file", std::nullopt},
      {"vantrope", std::nullopt}};
  for (const auto& [scheme, port] : cases) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(vantrope::url::default_port(scheme), port);
  }
}

// Inputs stitched from pieces that steer the parser into its corners, against
// each kind of base: whatever parses must serialize to an href that parses
// back to itself (and, under the sanitizers, nothing may read out of bounds).
TEST(Parse, StitchedInputsReparseToTheSameHref) {
  const std::vector<std::string> pieces = {"a",        "B",     "1",
                                           "0",        "x",     ":",
                                           "/",        "\\",    "?",
                                           "#",        "@",     "[",
                                           "]",        ".",     "..",
                                           "%",        "%2e",   "%41",
                                           " ",        "\t",    "\xC3\xA9",
                                           "\xFF",     "http:", "file:",
                                           "https://", "//",    "C|",
                                           "c:",       "0x",    "::",
                                           "1.2",      "xn--",  "\xE2\x80\x8D",
                                           "%00",      "sc:",   "localhost",
                                           "|",        "^",     "'"};
  const auto http_base = vantrope::url::parse("http://user:pw@example.org:81/a/b/c?q#f");
  const auto file_base = vantrope::url::parse("file:///C:/dir/file");
  const auto opaque_base = vantrope::url::parse("sc:opaque");
  ASSERT_TRUE(http_base && file_base && opaque_base);
  const vantrope::url::Url* bases[] = {nullptr, &*http_base, &*file_base, &*opaque_base};

  std::mt19937 rng(7);
  int parsed_count = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string input;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k)
      input += pieces[rng() % pieces.size()];
    const auto parsed = vantrope::url::parse(input, bases[rng() % 4]);
    if (!parsed)
      continue;
    ++parsed_count;
    const std::string href = parsed->href();
    const auto again = vantrope::url::parse(href);
    ASSERT_TRUE(again.has_value()) << "input: " << input << " href: " << href;
    ASSERT_EQ(again->href(), href) << "input: " << input;
  }
  // Guard against a generator that stops reaching the parser's success paths.
  EXPECT_GT(parsed_count, 10000);
}

}  // namespace
