/*
 * Checks which window labels a glob pattern accepts, which patterns fail to parse, and that a
 * pattern full of stars stays quick on a long label.
 */
#include "lib/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantrope::Glob;

struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(Glob, MatchesLabels) {
  // Matching covers the whole label and respects case. Inside a set, a "]" in first place is a
  // member, so "w[]]" accepts "w]", and a "-" at either end stands for itself.
  const GlobCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main-2", true},
      {"*-view", "editor-view", true},
      {"*-view", "editor-view-2", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
      {"win?", "win1", true},
      {"win?", "win", false},
      {"win?", "win12", false},
      {"caf?", "caf\xC3\xA9", true},  // "?" takes a whole UTF-8 character
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},
      {"w[!0-9]", "w7", false},
      {"w[abc]d", "wbd", true},
      {"w[]]", "w]", true},
      {"w[-a]", "w-", true},
      {"[a-]", "-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.label);
    const auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob.has_value());
    EXPECT_EQ(glob->matches(c.label), c.matches);
  }
}

TEST(Glob, RefusesAnUnclosedSet) {
  // None of these sets is closed. In "w[]" the bracket right after the opening one counts as a
  // member, which leaves nothing to end the set.
  EXPECT_FALSE(Glob::parse("main[").has_value());
  EXPECT_FALSE(Glob::parse("w[!").has_value());
  EXPECT_FALSE(Glob::parse("w[]").has_value());
}

// Many stars over a long label that just fails to match: the single
// backtrack point keeps this linear rather than exponential.
TEST(Glob, ManyStarsStayCheap) {
  const auto glob = Glob::parse("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.has_value());
  // The label has no "b" for the pattern's tail, so the match fails only after the stars have been
  // tried.
  EXPECT_FALSE(glob->matches(std::string(2000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(2000, 'a') + "b"));
}

}  // namespace
