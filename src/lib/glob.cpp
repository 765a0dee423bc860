#include "lib/glob.hpp"

namespace vantrope {

namespace {

// Decodes the code point at text[pos] and advances pos past it. A byte that
// does not start a well-formed sequence counts as one character by itself,
// so that matching never stalls on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += length;
  return cp;
}

}  // namespace

std::optional<Glob> Glob::parse(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == '*') {
      ++pos;
      // "**" means no more than "*" for labels; keep one token so matching stays linear.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::any_run)
        glob.tokens_.push_back({Token::Kind::any_run, {}, {}, false});
      glob.plain_ = false;
    } else if (c == '?') {
      ++pos;
      glob.tokens_.push_back({Token::Kind::any_one, {}, {}, false});
      glob.plain_ = false;
    } else if (c == '[') {
      Token set{Token::Kind::set, {}, {}, false};
      std::size_t p = pos + 1;
      if (p < pattern.size() && pattern[p] == '!') {
        set.negated = true;
        ++p;
      }
      // A "]" right after the opening bracket belongs to the set.
      bool first = true;
      bool closed = false;
      while (p < pattern.size()) {
        if (pattern[p] == ']' && !first) {
          closed = true;
          ++p;
          break;
        }
        first = false;
        const char32_t low = next_code_point(pattern, p);
        char32_t high = low;
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
          ++p;
          high = next_code_point(pattern, p);
        }
        set.ranges.push_back({low, high});
      }
      if (!closed)
        return std::nullopt;
      pos = p;
      glob.tokens_.push_back(std::move(set));
      glob.plain_ = false;
    } else {
      const std::size_t start = pos;
      while (pos < pattern.size() && pattern[pos] != '*' && pattern[pos] != '?' &&
             pattern[pos] != '[')
        ++pos;
      glob.tokens_.push_back(
          {Token::Kind::literal, std::string(pattern.substr(start, pos - start)), {}, false});
    }
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  if (plain_)
    return text == pattern_;
  // Greedy matching with one backtrack point: the most recent "*". Every other
  // token consumes a fixed piece, so retrying from the last star is enough.
  std::size_t token = 0;
  std::size_t pos = 0;
  std::size_t star_token = std::string::npos;
  std::size_t star_pos = 0;
  while (true) {
    bool advanced = false;
    if (token < tokens_.size()) {
      const Token& t = tokens_[token];
      switch (t.kind) {
        case Token::Kind::any_run:
          star_token = token++;
          star_pos = pos;
          continue;
        case Token::Kind::literal:
          if (text.substr(pos).starts_with(t.literal)) {
            pos += t.literal.size();
            advanced = true;
          }
          break;
        case Token::Kind::any_one:
          if (pos < text.size()) {
            next_code_point(text, pos);
            advanced = true;
          }
          break;
        case Token::Kind::set:
          if (pos < text.size()) {
            std::size_t p = pos;
            const char32_t cp = next_code_point(text, p);
            bool in = false;
            for (const Range& r : t.ranges) {
              if (cp >= r.first && cp <= r.last) {
                in = true;
                break;
              }
            }
            if (in != t.negated) {
              pos = p;
              advanced = true;
            }
          }
          break;
      }
      if (advanced) {
        ++token;
        continue;
      }
    } else if (pos == text.size()) {
      return true;
    }
    // Mismatch (or pattern used up early): let the last star take one more character.
    if (star_token == std::string::npos || star_pos >= text.size())
      return false;
    next_code_point(text, star_pos);
    pos = star_pos;
    token = star_token + 1;
  }
}

}  // namespace vantrope
