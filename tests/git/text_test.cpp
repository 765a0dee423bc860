#include "git/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrope::git {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* label;
  std::string bytes;
  std::string text;
};

TEST(DecodeUtf8, ReplacesEachMaximalInvalidSubpart) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii with NUL kept", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
      {"valid multibyte untouched", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + kFFFD + "z"},
      {"two continuations are two subparts", "\x80\xBF", kFFFD + kFFFD},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", kFFFD + kFFFD + kFFFD + kFFFD},
      {"truncated three-byte at end is one", "x\xE2\x82", "x" + kFFFD},
      {"truncated four-byte then ascii is one", "\xF0\x9F\x98z", kFFFD + "z"},
      {"overlong E0 80 is two", "\xE0\x80\x80", kFFFD + kFFFD + kFFFD},
      {"surrogate ED A0 80 is three", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"largest code point is valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lead interrupted by new lead", "\xE2\xC3\xA9", kFFFD + "\xC3\xA9"},
      {"invalid inside a long ascii run", std::string(20, 'a') + "\xFF" + std::string(20, 'b'),
       std::string(20, 'a') + kFFFD + std::string(20, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_utf8(c.bytes), c.text);
  }
}

TEST(TrimWhiteSpace, StripsEveryWhiteSpaceCharacterAtBothEndsOnly) {
  // Every White_Space character, once each.
  const std::string all_spaces =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
      "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85"
      "\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
      "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_white_space(all_spaces), "");
  EXPECT_EQ(trim_white_space(all_spaces + "fatal: x\n\ny" + all_spaces), "fatal: x\n\ny");
  EXPECT_EQ(trim_white_space("\n\n  one line  \n\n"), "one line");
  // Look-alikes that are not White_Space: zero width space U+200B, U+180E, NUL.
  for (const std::string& edge :
       {std::string("\xE2\x80\x8B"), std::string("\xE1\xA0\x8E"), std::string(1, '\0')}) {
    SCOPED_TRACE(edge);
    EXPECT_EQ(trim_white_space(" " + edge + " "), edge);
  }
}

}  // namespace
}  // namespace vantrope::git
