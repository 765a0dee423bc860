#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"

namespace {

using vantrope::shell::json_string;

TEST(JsonString, EscapesQuoteBackslashAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {std::string("a\0b\0", 4), R"("a\u0000b\u0000")"},
      // Above the controls nothing changes: not DEL, not '/', not UTF-8.
      {"\x7f / \x20 é ☃ 𝄞", "\"\x7f / \x20 é ☃ 𝄞\""},
      // Escapes on both sides of eight-byte word edges.
      {"1234567\n89abcdef\"", R"("1234567\n89abcdef\"")"},
      {"12345678\x0b", R"("12345678\u000b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

// Random texts of every length around the word size, dense with bytes that
// need escaping: a JSON reader must give each back byte for byte, and the
// writing must equal a standard writer's.
TEST(JsonString, RoundTripsRandomTextsAndMatchesAStandardWriter) {
  const std::vector<std::string> pieces = {
      "a",  "Z",  " ",    "\"", "\\", "/", std::string(1, '\0'), "\x01", "\x1f",
      "\n", "\t", "\x7f", "é",  "☃",  "𝄞"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 2003; ++round) {
    std::string text;
    // Mostly short texts; the last ones run far past the lengths where
    // per-lane counts are gathered up.
    const int count = round < 2000 ? round % 40 : 5'000 * (round - 1999);
    for (int i = 0; i < count; ++i) {
      text += pieces[pick(random)];
    }
    SCOPED_TRACE(text.size() < 200 ? nlohmann::json(text).dump() : "long text");
    const std::string json = json_string(text);
    EXPECT_EQ(json, nlohmann::json(text).dump());
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
  }
}

}  // namespace
