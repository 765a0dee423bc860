#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrope {

// A glob pattern over labels: "*" matches any run of characters, "?" one
// character, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a
// set; every other character matches itself. Characters are UTF-8 code points.
class Glob {
 public:
  // Nothing when the text is not a glob pattern (an unclosed "[").
  static std::optional<Glob> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind;
    std::string literal;        // Kind::literal: a run of plain characters
    std::vector<Range> ranges;  // Kind::set
    bool negated = false;       // Kind::set
  };

  std::string pattern_;
  std::vector<Token> tokens_;
  bool plain_ = true;  // no wildcard at all: a byte comparison decides
};

}  // namespace vantrope
