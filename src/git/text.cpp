#include "git/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace vantrope::git {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at the start of `s`, or 0 when it starts with an
// invalid one; `invalid` then gets the length of its maximal subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t& invalid) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t needed = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0)
      lower = 0xA0;  // overlong
    if (lead == 0xED)
      upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0)
      lower = 0x90;  // overlong
    if (lead == 0xF4)
      upper = 0x8F;  // beyond U+10FFFF
  } else {
    invalid = 1;
    return 0;
  }
  // Only the second byte has the narrowed range; the rest are plain 80..BF.
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (i >= s.size() || byte(i) < lower || byte(i) > upper) {
      invalid = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

std::size_t first_invalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the bulk of git's output: skip them a word at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0)
        break;
      i += 8;
    }
    while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80)
      ++i;
    if (i == s.size())
      break;
    std::size_t invalid = 0;
    const std::size_t n = valid_sequence(s.substr(i), invalid);
    if (n == 0)
      return i;
    i += n;
  }
  return s.size();
}

// The White_Space characters other than ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space(std::string_view s) {
  if (is_ascii_space(s.front()))
    return 1;
  for (auto w : kWideSpace)
    if (s.starts_with(w))
      return w.size();
  return 0;
}

// A match is always a whole character: every entry starts with a lead byte.
std::size_t trailing_space(std::string_view s) {
  if (is_ascii_space(s.back()))
    return 1;
  for (auto w : kWideSpace)
    if (s.ends_with(w))
      return w.size();
  return 0;
}

}  // namespace

std::string decode_utf8(std::string bytes) {
  std::size_t i = first_invalid(bytes);
  if (i == bytes.size())
    return bytes;
  const std::string_view s(bytes);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8 + kReplacement.size());
  text.append(s.substr(0, i));
  while (i < s.size()) {
    std::size_t invalid = 0;
    const std::size_t n = valid_sequence(s.substr(i), invalid);
    if (n > 0) {
      text.append(s.substr(i, n));
      i += n;
    } else {
      text.append(kReplacement);
      i += invalid;
    }
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space(text);
    if (n == 0)
      break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailing_space(text);
    if (n == 0)
      break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace vantrope::git
