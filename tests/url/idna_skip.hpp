#pragma once

// Skip rule for systems with no IDNA implementation (Windows before 1903, wine): there a case
// whose text holds a non-ASCII character, raw or percent-encoded, may need a domain mapped to
// ASCII, so it is skipped and counted; every other case runs. Where IDNA is available nothing
// is skipped.
#include <string_view>

#include "url/idna.hpp"

namespace url_test {

inline bool may_need_idna(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80)
      return true;
    // A percent-encoded byte of 0x80 or more: the high hex digit is 8-9 or A-F.
    if (c == '%' && i + 2 < text.size() &&
        std::string_view("89ABCDEFabcdef").find(text[i + 1]) != std::string_view::npos &&
        std::string_view("0123456789ABCDEFabcdef").find(text[i + 2]) != std::string_view::npos)
      return true;
  }
  return false;
}

inline bool skip_without_idna(std::string_view text) {
  return !vantrope::url::idna_available() && may_need_idna(text);
}

}  // namespace url_test
