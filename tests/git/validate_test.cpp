// The tests of the page's values that need no git run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git/path_rules.hpp"
#include "git/validate.hpp"

namespace vantrope::git {
namespace {

using path_rules::Component;
using path_rules::Part;

TEST(PathRules, WindowsAbsolute) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\repo", true},
      {"c:/repo", true},
      {"\\\\server\\share\\x", true},
      {"//server/share", true},
      {"\\\\?\\C:\\repo", true},
      {"\\\\.\\pipe\\x", true},
      {"\\repo", false},
      {"/repo", false},
      {"C:repo", false},
      {"C:", false},
      {"projects\\app", false},
      {"1:\\x", false},
  };
  for (const auto& [path, absolute] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path_rules::windows::is_absolute(path), absolute);
  }
}

TEST(PathRules, PosixAbsolute) {
  EXPECT_TRUE(path_rules::posix::is_absolute("/home/me"));
  EXPECT_TRUE(path_rules::posix::is_absolute("//net"));
  EXPECT_FALSE(path_rules::posix::is_absolute("projects/app"));
  EXPECT_FALSE(path_rules::posix::is_absolute("C:\\repo"));
  EXPECT_FALSE(path_rules::posix::is_absolute(""));
}

TEST(PathRules, WindowsComponents) {
  struct Case {
    const char* path;
    std::vector<Component> parts;
  };
  const Case cases[] = {
      {"a\\b/c", {{Part::name, "a"}, {Part::name, "b"}, {Part::name, "c"}}},
      {".\\a\\.\\b\\", {{Part::current, "."}, {Part::name, "a"}, {Part::name, "b"}}},
      {"a\\..\\b", {{Part::name, "a"}, {Part::parent, ".."}, {Part::name, "b"}}},
      {"C:name", {{Part::prefix, "C:"}, {Part::name, "name"}}},
      {"C:\\x", {{Part::prefix, "C:"}, {Part::root, "\\"}, {Part::name, "x"}}},
      {"\\x", {{Part::root, "\\"}, {Part::name, "x"}}},
      {"\\\\srv\\share\\x",
       {{Part::prefix, "\\\\srv\\share"}, {Part::root, "\\"}, {Part::name, "x"}}},
      {"\\\\?\\UNC\\srv\\share\\x",
       {{Part::prefix, "\\\\?\\UNC\\srv\\share"}, {Part::root, "\\"}, {Part::name, "x"}}},
      {"\\\\.\\COM1", {{Part::prefix, "\\\\.\\COM1"}}},
      {"...\\a..b", {{Part::name, "..."}, {Part::name, "a..b"}}},
      {"\\\\?", {{Part::prefix, "\\\\?"}}},
      {"//", {{Part::prefix, "//"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_rules::windows::components(c.path), c.parts);
  }
}

// Every short text made of the characters that matter to the Windows rules
// splits without fault into non-empty components taken from it in order.
TEST(PathRules, WindowsComponentsOfEveryShortText) {
  const std::string_view alphabet = "\\/?.C:aU";
  std::string text;
  const std::function<void(std::size_t)> visit = [&](std::size_t length) {
    if (text.size() == length) {
      std::string_view rest = text;
      for (const auto& component : path_rules::windows::components(text)) {
        ASSERT_FALSE(component.text.empty()) << text;
        const auto at = rest.find(component.text);
        ASSERT_NE(at, std::string_view::npos) << text;
        rest.remove_prefix(at + component.text.size());
      }
      return;
    }
    for (char c : alphabet) {
      text.push_back(c);
      visit(length);
      text.pop_back();
    }
  };
  for (std::size_t length = 0; length <= 5; ++length)
    visit(length);
}

TEST(PathRules, PosixComponents) {
  using V = std::vector<Component>;
  EXPECT_EQ(path_rules::posix::components("./a//./b/"),
            (V{{Part::current, "."}, {Part::name, "a"}, {Part::name, "b"}}));
  EXPECT_EQ(path_rules::posix::components("/a/../b"),
            (V{{Part::root, "/"}, {Part::name, "a"}, {Part::parent, ".."}, {Part::name, "b"}}));
  // A backslash is an ordinary character here.
  EXPECT_EQ(path_rules::posix::components("a\\..\\b"), (V{{Part::name, "a\\..\\b"}}));
}

TEST(CheckPath, AcceptsPathsInsideTheWorkingTree) {
  for (const char* path : {".", "./src/a.txt", "src/./a.txt", "...", "a..b", "dir/-x", "a b/c d",
                           "src/", "nested/dir/file.cpp"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(check_path(path), std::nullopt);
  }
}

TEST(CheckPath, RefusesPathsThatCouldBeOptionsOrLeaveTheTree) {
  for (const char* path : {"", "..", "../x", "a/..", "a/../b", "a\\..\\b", "a\\..", "..\\x", "-x",
                           "--all", "/etc/passwd", "\\x", "C:x", "a:b", "c:\\x", "x/./../y"}) {
    SCOPED_TRACE(path);
    const auto refusal = check_path(path);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_FALSE(refusal->is_success());
    EXPECT_EQ(refusal->text(), std::string("refused path: ") + path);
  }
}

// A NUL would end the value where git reads it: git would act on the text
// before it, which is not what was tested.
TEST(CheckPath, RefusesPathsHoldingNul) {
  using namespace std::string_literals;
  for (const std::string& path : {"..\0x"s, "a.txt\0"s, "\0"s, "src/a.txt\0../../x"s, "\0-x"s}) {
    SCOPED_TRACE(::testing::PrintToString(path));
    EXPECT_EQ(check_path(path), GitOutcome::failure("refused path: " + path));
  }
  EXPECT_EQ(check_files({"a.txt", "b.txt\0x"s, "-x"}),
            GitOutcome::failure("refused path: b.txt\0x"s));
}

TEST(CheckFiles, EmptyListAndFirstRefusalInOrder) {
  EXPECT_EQ(check_files({}), GitOutcome::failure("files must be a non-empty list"));
  EXPECT_EQ(check_files({"ok.txt", "a/../b", "-x"}), GitOutcome::failure("refused path: a/../b"));
  EXPECT_EQ(check_files({"a", "a", "."}), std::nullopt);
}

TEST(ParseMode, ExactWordsOnly) {
  EXPECT_EQ(parse_mode("staged"), DiffMode::staged);
  EXPECT_EQ(parse_mode("unstaged"), DiffMode::unstaged);
  EXPECT_EQ(parse_mode("untracked"), DiffMode::untracked);
  for (const char* mode : {"Staged", "staged ", " staged", "", "STAGED", "cached"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(parse_mode(mode), std::nullopt);
  }
  EXPECT_EQ(mode_refusal(), GitOutcome::failure("mode must be staged, unstaged or untracked"));
}

TEST(CheckMessage, BlankMessagesAreRefused) {
  for (const char* message : {"", " ", "\n\t \r\n", "\xE3\x80\x80\xC2\xA0"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(check_message(message), GitOutcome::failure("message is empty"));
  }
  EXPECT_EQ(check_message("  fix\n"), std::nullopt);
}

TEST(CheckMessage, MessagesHoldingNulAreRefused) {
  using namespace std::string_literals;
  for (const std::string& message : {"first\0second"s, "\0"s, "fix\n\0"s}) {
    SCOPED_TRACE(::testing::PrintToString(message));
    EXPECT_EQ(check_message(message),
              GitOutcome::failure("message must not contain a NUL character"));
  }
  EXPECT_EQ(check_message(" \n"), GitOutcome::failure("message is empty"));
}

TEST(ParseMode, ModesHoldingNulAreRefused) {
  using namespace std::string_literals;
  for (const std::string& mode : {"staged\0"s, "untracked\0x"s, "\0staged"s}) {
    SCOPED_TRACE(::testing::PrintToString(mode));
    EXPECT_EQ(parse_mode(mode), std::nullopt);
  }
}

}  // namespace
}  // namespace vantrope::git
