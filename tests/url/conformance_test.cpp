// The shared URL conformance vectors (tests/url/data, unchanged copies).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using nlohmann::json;

json load(const std::string& name) {
  std::ifstream in(std::string(URL_TEST_DATA_DIR) + "/" + name);
  if (!in)
    throw std::runtime_error("missing test data: " + name);
  return json::parse(in);
}

// Every object of the file is a case; strings between them are comments.
std::vector<json> cases(const std::string& name) {
  std::vector<json> out;
  for (auto& entry : load(name)) {
    if (entry.is_object())
      out.push_back(std::move(entry));
  }
  return out;
}

std::string case_name(const testing::TestParamInfo<json>& info) {
  return "case_" + std::to_string(info.index);
}

class UrlTestData : public testing::TestWithParam<json> {};

TEST_P(UrlTestData, ParsesAsExpected) {
  const json& c = GetParam();
  const std::string input = c.at("input").get<std::string>();
  SCOPED_TRACE("input: " + input);

  std::optional<url::Url> base;
  if (!c.at("base").is_null()) {
    const std::string base_text = c.at("base").get<std::string>();
    SCOPED_TRACE("base: " + base_text);
    base = url::parse(base_text);
    ASSERT_TRUE(base.has_value()) << "every base of the vectors is a valid URL";
  }
  const auto parsed = url::parse(input, base ? &*base : nullptr);

  if (c.value("failure", false)) {
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << "expected " << c.at("href").get<std::string>();
  const url::Url& u = *parsed;
  EXPECT_EQ(u.href(), c.at("href").get<std::string>());
  EXPECT_EQ(u.protocol(), c.at("protocol").get<std::string>());
  EXPECT_EQ(u.username, c.at("username").get<std::string>());
  EXPECT_EQ(u.password, c.at("password").get<std::string>());
  EXPECT_EQ(u.host_and_port(), c.at("host").get<std::string>());
  EXPECT_EQ(u.hostname(), c.at("hostname").get<std::string>());
  EXPECT_EQ(u.port_string(), c.at("port").get<std::string>());
  EXPECT_EQ(u.pathname(), c.at("pathname").get<std::string>());
  EXPECT_EQ(u.search(), c.at("search").get<std::string>());
  EXPECT_EQ(u.hash(), c.at("hash").get<std::string>());
  if (c.contains("origin")) {
    EXPECT_EQ(u.origin(), c.at("origin").get<std::string>());
  }
  if (c.contains("searchParams")) {
    const auto pairs = url::form_urlencoded_parse(u.query.value_or(""));
    EXPECT_EQ(url::form_urlencoded_serialize(pairs), c.at("searchParams").get<std::string>());
  }
  // The serialization is a fixed point of the parser.
  const auto again = url::parse(u.href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), u.href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(cases("urltestdata.json")), case_name);

class PercentEncoding : public testing::TestWithParam<json> {};

TEST_P(PercentEncoding, QueryAndFragmentInUtf8) {
  const json& c = GetParam();
  const json& output = c.at("output");
  // Skip rule: only the "utf-8" output applies. The other outputs are for
  // query encoding in legacy document encodings, which this program never
  // uses: its URLs are always read and written as UTF-8.
  if (!output.contains("utf-8"))
    GTEST_SKIP() << "no utf-8 output";
  const std::string input = c.at("input").get<std::string>();
  const std::string expected = output.at("utf-8").get<std::string>();
  SCOPED_TRACE("input: " + input);

  const auto parsed = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->search(), "?" + expected);
  EXPECT_EQ(parsed->hash(), "#" + expected);
}

INSTANTIATE_TEST_SUITE_P(Wpt, PercentEncoding, testing::ValuesIn(cases("percent-encoding.json")),
                         case_name);

}  // namespace
