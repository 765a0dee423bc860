#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace vantrope::urlpattern {

// The eight components of a URL pattern, in the standard's order.
enum class Component { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr std::size_t kComponentCount = 8;
std::string_view component_name(Component c);

// A component pattern dictionary (URLPatternInit without a base URL): an
// absent component matches anything.
struct Init {
  std::array<std::optional<std::string>, kComponentCount> components;

  std::optional<std::string>& operator[](Component c) {
    return components[static_cast<std::size_t>(c)];
  }
  const std::optional<std::string>& operator[](Component c) const {
    return components[static_cast<std::size_t>(c)];
  }
};

struct Options {
  // An absent or empty search or hash, and an absent, empty or "/" pathname,
  // match anything: "https://example.com" then covers every page of the origin.
  bool empty_matches_any = false;
};

// What one component of a URL gave on a match: its text, and what the
// component's wildcard took of it (the standard's group "0"), if it has one.
struct ComponentResult {
  std::string input;
  std::optional<std::string> wildcard;
};

// A URL pattern of the WHATWG URL Pattern standard, restricted to the shapes
// that the rest of the program needs: each component is "*", a literal, or a
// literal followed by a final "*" (a prefix, such as the pathname "/docs/*").
// Named groups, regular expressions, modifiers, group braces and escapes are
// refused when the pattern is made, never approximated; so is a constructor
// string without a literal protocol and "//" authority.
class UrlPattern {
 public:
  // From a constructor string such as "https://example.com/*". Nothing when
  // the text is invalid or lies outside the supported shapes; error, if given,
  // then says why.
  static std::optional<UrlPattern> parse(std::string_view text, Options options = {},
                                         std::string* error = nullptr);
  static std::optional<UrlPattern> from_init(const Init& init, Options options = {},
                                             std::string* error = nullptr);

  bool matches(const url::Url& input) const;
  // The standard's exec(): each component's text and wildcard capture, or nothing.
  std::optional<std::array<ComponentResult, kComponentCount>> exec(const url::Url& input) const;

  // The component's pattern string as the standard generates it ("*", "/docs/*", "example.com").
  std::string component_pattern(Component c) const;

 private:
  struct Part {
    enum class Kind { any, exact, prefix } kind = Kind::any;
    std::string text;  // the canonical literal, or all that comes before the wildcard
  };

  static std::optional<UrlPattern> compile(const Init& init, Options options, std::string* error);
  static bool match_part(const Part& part, std::string_view input, ComponentResult* result);
  static bool path_matches(const Part& part, const url::Url& input);

  std::array<Part, kComponentCount> parts_;
};

}  // namespace vantrope::urlpattern
