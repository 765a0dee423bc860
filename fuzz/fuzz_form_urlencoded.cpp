// The application/x-www-form-urlencoded parser and serializer: any bytes
// parse without fault, and serializing what was parsed gives a text that
// parses back to the same pairs (and serializes to the same text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = vantrope::url::form_urlencoded_parse(input);
  const std::string text = vantrope::url::form_urlencoded_serialize(pairs);
  const auto again = vantrope::url::form_urlencoded_parse(text);
  if (again != pairs) {
    std::fprintf(stderr, "pairs change on a round trip\n  input: %.*s\n  text:  %s\n",
                 static_cast<int>(size), input.data(), text.c_str());
    std::abort();
  }
  if (vantrope::url::form_urlencoded_serialize(again) != text) {
    std::fprintf(stderr, "serialization is not stable: %s\n", text.c_str());
    std::abort();
  }
  // The serializer's output is plain ASCII from the encode set, "=" and "&".
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%' ||
                       c == '=' || c == '&';
    if (!plain) {
      std::fprintf(stderr, "serializer wrote byte 0x%02x: %s\n", c, text.c_str());
      std::abort();
    }
  }
  return 0;
}
