#include "url/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vantrope::url::NameValue;
using Pairs = std::vector<NameValue>;

TEST(FormUrlencodedParse, Table) {
  struct Case {
    std::string input;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      // Empty pieces are skipped; a piece without "=" is a name with an empty value.
      {"&&a&=&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
      // Only the first "=" splits.
      {"a==b=c", {{"a", "=b=c"}}},
      // "+" is a space, "%2B" a literal plus.
      {"t=a+b%2Bc", {{"t", "a b+c"}}},
      {"%74icket=%7e~", {{"ticket", "~~"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      // A stray or incomplete "%" stays as it is.
      {"x=100%&y=%4", {{"x", "100%"}, {"y", "%4"}}},
      // Invalid UTF-8 after decoding: each maximal bad subsequence is one U+FFFD.
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%C3", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%E2%82a",
       {{"x",
         "\xEF\xBF\xBD"
         "a"}}},
      {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"x=%C0%AF", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"x=%F0%9F%98%80", {{"x", "\xF0\x9F\x98\x80"}}},
      // Raw non-ASCII bytes go through the same decoder.
      {"x=\xE9", {{"x", "\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    EXPECT_EQ(vantrope::url::form_urlencoded_parse(c.input), c.expected);
  }
}

TEST(FormUrlencodedEncode, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"%2B", "%252B"},
      {"~", "%7E"},
      {"!'()", "%21%27%28%29"},
      {"&=?#/", "%26%3D%3F%23%2F"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"\xEF\xBF\xBD", "%EF%BF%BD"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("text: " + text);
    EXPECT_EQ(vantrope::url::form_urlencoded_encode(text), expected);
  }
}

TEST(FormUrlencodedSerialize, JoinsPairsAndRoundTrips) {
  const Pairs pairs = {{"ticket", "a b+c~"}, {"", ""}, {"n\xC3\xA9", "x=y&z"}};
  const std::string text = vantrope::url::form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "ticket=a+b%2Bc%7E&=&n%C3%A9=x%3Dy%26z");
  // The empty pair serializes to "=", which parses back as an empty pair.
  EXPECT_EQ(vantrope::url::form_urlencoded_parse(text), pairs);
  EXPECT_EQ(vantrope::url::form_urlencoded_serialize({}), "");
}

}  // namespace
