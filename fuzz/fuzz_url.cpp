// The URL parser on any bytes, absolute and against a base: whatever parses
// serializes to a text that parses back to the same record and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n", what, static_cast<int>(input.size()),
               input.data(), href.c_str());
  std::abort();
}

void check_round_trip(std::string_view input, const vantrope::url::Url* base) {
  const auto parsed = vantrope::url::parse(input, base);
  if (!parsed)
    return;
  const std::string href = parsed->href();
  const auto again = vantrope::url::parse(href);
  if (!again)
    fail("serialized URL does not parse", input, href);
  if (!(*again == *parsed))
    fail("serialized URL parses to a different record", input, href);
  if (again->href() != href)
    fail("serialization is not stable", input, href);
  // The getters walk every component; the sanitizers watch them too.
  (void)parsed->origin();
  (void)parsed->host_and_port();
  (void)parsed->pathname();
  (void)parsed->search();
  (void)parsed->hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(input, nullptr);

  // One special, one non-special and one opaque-path base cover the
  // relative-resolution branches.
  static const vantrope::url::Url bases[] = {
      *vantrope::url::parse("https://user:pass@example.com:8080/a/b/c?q=1#f"),
      *vantrope::url::parse("foo://host/dir/file"),
      *vantrope::url::parse("sc:opaque?x#y"),
  };
  // The first byte picks the base so each input tries one, not all three.
  if (size > 0)
    check_round_trip(input.substr(1), &bases[data[0] % 3]);
  return 0;
}
