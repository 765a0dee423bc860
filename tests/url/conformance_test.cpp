// The shared URL conformance vectors (tests/url/data, unchanged copies). Each
// file is one test that walks all its cases, so the data is read once; a
// failing case names itself through its trace, and the counts are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "idna_skip.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using nlohmann::json;

// Every object of the file is a case; strings between them are comments.
std::vector<json> load_cases(const std::string& name) {
  std::ifstream in(std::string(URL_TEST_DATA_DIR) + "/" + name);
  if (!in)
    throw std::runtime_error("missing test data: " + name);
  std::vector<json> out;
  for (auto& entry : json::parse(in)) {
    if (entry.is_object())
      out.push_back(std::move(entry));
  }
  return out;
}

int failures_so_far() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct Tally {
  int passed = 0, failed = 0, skipped = 0;
  void report(const char* what) const {
    std::printf("%s: %d passed, %d failed, %d skipped\n", what, passed, failed, skipped);
  }
};

void check_url_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  std::optional<vantrope::url::Url> base;
  if (!c.at("base").is_null()) {
    base = vantrope::url::parse(c.at("base").get<std::string>());
    ASSERT_TRUE(base.has_value()) << "every base of the vectors is a valid URL";
  }
  const auto parsed = vantrope::url::parse(input, base ? &*base : nullptr);

  if (c.value("failure", false)) {
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << "expected " << c.at("href").get<std::string>();
  const vantrope::url::Url& u = *parsed;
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
    const auto pairs = vantrope::url::form_urlencoded_parse(u.query.value_or(""));
    EXPECT_EQ(vantrope::url::form_urlencoded_serialize(pairs),
              c.at("searchParams").get<std::string>());
  }
  // The serialization is a fixed point of the parser.
  const auto again = vantrope::url::parse(u.href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), u.href());
}

TEST(UrlTestData, EveryParsingCase) {
  const auto cases = load_cases("urltestdata.json");
  ASSERT_FALSE(cases.empty());
  Tally with_base, without_base;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.dump());
    Tally& tally = c.at("base").is_null() ? without_base : with_base;
    if (url_test::skip_without_idna(c.at("input").get<std::string>() + c.at("base").dump())) {
      ++tally.skipped;
      continue;
    }
    const int before = failures_so_far();
    check_url_case(c);
    (failures_so_far() == before ? tally.passed : tally.failed) += 1;
  }
  without_base.report("urltestdata.json without base");
  with_base.report("urltestdata.json with base");
}

TEST(PercentEncodingData, EveryCaseInUtf8) {
  const auto cases = load_cases("percent-encoding.json");
  ASSERT_FALSE(cases.empty());
  Tally tally;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.dump());
    const json& output = c.at("output");
    // Skip rule: only the "utf-8" output applies. The other outputs are the
    // query encodings of legacy document encodings, which this program never
    // uses: its URLs are always read and written as UTF-8.
    if (!output.contains("utf-8")) {
      ++tally.skipped;
      continue;
    }
    const int before = failures_so_far();
    const std::string input = c.at("input").get<std::string>();
    const std::string expected = output.at("utf-8").get<std::string>();
    // The input goes into both the query and the fragment of a special URL.
    const auto parsed =
        vantrope::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    EXPECT_TRUE(parsed.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->search(), "?" + expected);
      EXPECT_EQ(parsed->hash(), "#" + expected);
    }
    (failures_so_far() == before ? tally.passed : tally.failed) += 1;
  }
  tally.report("percent-encoding.json (utf-8)");
}

}  // namespace
