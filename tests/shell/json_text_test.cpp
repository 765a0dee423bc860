#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"

namespace {

TEST(DecodeJsonString, AgreesWithAJsonParserOnStrings) {
  const char* cases[] = {
      R"("")",
      R"("plain")",
      R"(  "padded"  )",
      R"("a\u0000b")",
      R"("\b\f\n\r\t\"\\\/")",
      R"("\u00e9\u20ac\ud83d\ude00")",
      "\"raw \xc3\xa9 \xf0\x9f\x98\x80\"",
      R"("\u001F\u007f")",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto decoded = vantrope::shell::decode_json_string(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, nlohmann::json::parse(text).get<std::string>());
  }
}

TEST(DecodeJsonString, RefusesWhatIsNotOneCarriableString) {
  const char* cases[] = {
      "",
      "\"",
      "x",
      "12",
      "null",
      "{\"a\":1}",
      "[\"a\"]",
      "\"a\" \"b\"",
      "\"unterminated",
      "\"bad \\x escape\"",
      "\"short \\u12\"",
      "\"lone \\ud800\"",
      "\"lone \\udc00\"",
      "\"high then not low \\ud800\\u0041\"",
      "\"raw\ncontrol\"",
      "\"a\"b\"",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(vantrope::shell::decode_json_string(text).has_value());
  }
}

TEST(DecodeJsonString, KeepsEmbeddedNulsOfALargeText) {
  std::string raw(1 << 20, 'x');
  for (std::size_t i = 0; i < raw.size(); i += 7)
    raw[i] = char(i % 32);
  std::string text = nlohmann::json(raw).dump();
  auto decoded = vantrope::shell::decode_json_string(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, raw);
}

}  // namespace
