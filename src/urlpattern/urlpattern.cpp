#include "urlpattern/urlpattern.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "url/percent_encoding.hpp"

namespace vantrope::urlpattern {

namespace {

constexpr std::array<std::string_view, kComponentCount> kNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

std::size_t index(Component c) {
  return static_cast<std::size_t>(c);
}

bool fail(std::string* error, std::string message) {
  if (error)
    *error = std::move(message);
  return false;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that make a component more than a literal with an optional
// final wildcard: groups, regular expressions, escapes, modifiers and named
// groups (every ":" in a component starts one, or is an error).
bool has_unsupported_syntax(std::string_view text) {
  return text.find_first_of("(){}\\+?:") != std::string_view::npos;
}

// The text that a literal component stands for once canonicalised, as the
// standard's encoding callbacks produce it; nothing when it is invalid.
class Canonicaliser {
 public:
  // protocol: the pattern's canonical protocol, or empty when it matches any.
  explicit Canonicaliser(std::string protocol)
      : protocol_(std::move(protocol)),
        special_(protocol_.empty() || url::is_special_scheme(protocol_)) {}

  bool special() const { return special_; }

  std::optional<std::string> operator()(Component c, std::string_view raw) const {
    // Like the URL parser the callbacks go through, drop tabs and newlines first.
    std::string stripped;
    for (char ch : raw)
      if (ch != '\t' && ch != '\n' && ch != '\r')
        stripped.push_back(ch);
    const std::string_view value = stripped;
    if (value.empty())
      return std::string();
    switch (c) {
      case Component::protocol:
        return protocol(value);
      case Component::username:
      case Component::password:
        return url::percent_encode(value, url::kUserinfoSet);
      case Component::hostname:
        return hostname(value);
      case Component::port:
        return port(value);
      case Component::pathname:
        return pathname(value);
      case Component::search:
        return url::percent_encode(value, url::kQuerySet);
      case Component::hash:
        return url::percent_encode(value, url::kFragmentSet);
    }
    return std::nullopt;
  }

 private:
  static std::optional<std::string> protocol(std::string_view value) {
    if (!is_ascii_alpha(value.front()))
      return std::nullopt;
    std::string out;
    for (char c : value) {
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
        return std::nullopt;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
  }

  // A literal is canonicalised by parsing it inside a throw-away URL; one that
  // holds a delimiter of that URL would be read as something else.
  static bool embeddable(std::string_view value, std::string_view delimiters) {
    return value.find_first_of(delimiters) == std::string_view::npos;
  }

  std::string scheme_for_parse() const { return protocol_.empty() ? "https" : protocol_; }

  std::optional<std::string> hostname(std::string_view value) const {
    if (!embeddable(value, "/?#@\\:"))
      return std::nullopt;
    auto parsed = url::parse(scheme_for_parse() + "://" + std::string(value) + "/");
    if (!parsed)
      return std::nullopt;
    return parsed->host.value_or(std::string());
  }

  std::optional<std::string> port(std::string_view value) const {
    unsigned number = 0;
    for (char c : value) {
      if (!is_ascii_digit(c))
        return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
      if (number > 65535)
        return std::nullopt;
    }
    if (!protocol_.empty()) {
      const auto default_port = url::default_port(protocol_);
      if (default_port && *default_port == number)
        return std::string();
    }
    return std::to_string(number);
  }

  std::optional<std::string> pathname(std::string_view value) const {
    if (!special_)
      return url::percent_encode(value, url::kC0ControlSet);
    if (!embeddable(value, "?#\\"))
      return std::nullopt;
    // A relative piece is resolved below a throw-away first segment, so that
    // its dot segments act as they would inside a longer path.
    const bool leading_slash = value.front() == '/';
    std::string text = scheme_for_parse() + "://h" + (leading_slash ? "" : "/-");
    text.append(value);
    text.push_back('?');  // keeps trailing spaces inside the path, where they are encoded
    auto parsed = url::parse(text);
    if (!parsed)
      return std::nullopt;
    std::string path = parsed->pathname();
    if (!leading_slash)
      path.erase(0, 2);
    return path;
  }

  std::string protocol_;
  bool special_;
};

}  // namespace

std::string_view component_name(Component c) {
  return kNames[index(c)];
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view text, Options options,
                                            std::string* error) {
  // The whole string is tokenised once in the standard, so a named group or
  // modifier anywhere changes how it splits into components: refuse those first.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+') {
      fail(error, "unsupported pattern syntax '" + std::string(1, c) + "'");
      return std::nullopt;
    }
    if (c == '*' && i + 1 < text.size() && text[i + 1] == '?') {
      fail(error, "unsupported modifier after '*'");
      return std::nullopt;
    }
    if (c == ':' && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (is_ascii_alpha(text[i + 1]) || next == '_' || next == '$' || next >= 0x80) {
        fail(error, "unsupported named group");
        return std::nullopt;
      }
    }
  }

  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    fail(error, "a relative pattern needs a base URL");
    return std::nullopt;
  }
  if (text.substr(colon + 1, 2) != "//") {
    fail(error, "the pattern has no \"//\" authority");
    return std::nullopt;
  }
  if (text.substr(0, colon).find('*') != std::string_view::npos) {
    fail(error, "the protocol must be a literal scheme");
    return std::nullopt;
  }
  Init init;
  init[Component::protocol] = std::string(text.substr(0, colon));

  std::string_view rest = text.substr(colon + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos)
    authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t separator = userinfo.find(':');
    init[Component::username] = std::string(userinfo.substr(0, separator));
    if (separator != std::string_view::npos)
      init[Component::password] = std::string(userinfo.substr(separator + 1));
    authority.remove_prefix(at + 1);
  }
  // A literal IPv6 address needs its colons escaped, which is outside what is
  // supported; so the first ":" here always starts the port.
  const std::size_t port_colon = authority.find(':');
  init[Component::hostname] = std::string(authority.substr(0, port_colon));
  init[Component::port] = port_colon == std::string_view::npos
                              ? std::string()
                              : std::string(authority.substr(port_colon + 1));

  const std::size_t hash_start = rest.find('#');
  if (hash_start != std::string_view::npos)
    init[Component::hash] = std::string(rest.substr(hash_start + 1));
  const std::string_view before_hash = rest.substr(0, hash_start);
  const std::size_t search_start = before_hash.find('?');
  if (search_start != std::string_view::npos)
    init[Component::search] = std::string(before_hash.substr(search_start + 1));
  else if (hash_start != std::string_view::npos)
    init[Component::search] = std::string();
  const std::string_view path = before_hash.substr(0, search_start);
  if (!path.empty()) {
    init[Component::pathname] = std::string(path);
  } else if (search_start != std::string_view::npos || hash_start != std::string_view::npos) {
    // A query or fragment right after the authority: the path is the root of
    // a special URL and empty otherwise.
    const auto protocol =
        Canonicaliser(std::string())(Component::protocol, *init[Component::protocol]);
    const bool special = protocol && url::is_special_scheme(*protocol);
    init[Component::pathname].emplace(special ? 1 : 0, '/');
  }
  return compile(init, options, error);
}

std::optional<UrlPattern> UrlPattern::from_init(const Init& init, Options options,
                                                std::string* error) {
  Init stripped = init;
  if (auto& protocol = stripped[Component::protocol]; protocol && protocol->ends_with(':'))
    protocol->pop_back();
  if (auto& search = stripped[Component::search]; search && search->starts_with('?'))
    search->erase(0, 1);
  if (auto& hash = stripped[Component::hash]; hash && hash->starts_with('#'))
    hash->erase(0, 1);
  return compile(stripped, options, error);
}

std::optional<UrlPattern> UrlPattern::compile(const Init& given, Options options,
                                              std::string* error) {
  Init init = given;
  if (options.empty_matches_any) {
    for (Component c : {Component::search, Component::hash})
      if (init[c] && init[c]->empty())
        init[c].reset();
    if (auto& path = init[Component::pathname]; path && (path->empty() || *path == "/"))
      path.reset();
  }

  UrlPattern pattern;
  // The protocol decides how the other literals are canonicalised, so it goes first.
  std::string protocol;
  if (const auto& value = init[Component::protocol]; value && *value != "*") {
    if (value->empty() || value->find('*') != std::string::npos || has_unsupported_syntax(*value)) {
      fail(error, "the protocol must be a literal scheme or \"*\"");
      return std::nullopt;
    }
    auto canonical = Canonicaliser(std::string())(Component::protocol, *value);
    if (!canonical) {
      fail(error, "invalid protocol \"" + *value + "\"");
      return std::nullopt;
    }
    protocol = *canonical;
  }
  const Canonicaliser canonicalise(protocol);

  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const auto c = static_cast<Component>(i);
    Part& part = pattern.parts_[i];
    const auto& value = init.components[i];
    if (!value || *value == "*")
      continue;  // Kind::any

    std::string_view literal = *value;
    if (has_unsupported_syntax(literal)) {
      fail(error, std::string("unsupported pattern syntax in the ") + std::string(kNames[i]));
      return std::nullopt;
    }
    const bool wildcard = literal.ends_with('*');
    if (wildcard)
      literal.remove_suffix(1);
    if (literal.find('*') != std::string_view::npos) {
      fail(error, std::string("only a final \"*\" is supported in the ") + std::string(kNames[i]));
      return std::nullopt;
    }
    // In a pathname the "/" before a wildcard is the wildcard's own prefix and
    // is canonicalised apart from the text before it.
    const bool slash_prefix = wildcard && c == Component::pathname && literal.ends_with('/');
    if (slash_prefix)
      literal.remove_suffix(1);

    auto canonical = canonicalise(c, literal);
    if (!canonical) {
      fail(error, "invalid " + std::string(kNames[i]) + " \"" + *value + "\"");
      return std::nullopt;
    }
    if (wildcard && !slash_prefix && c == Component::pathname && canonical->ends_with('/')) {
      // The standard would group this ("{/}*"); keep out of that corner.
      fail(error, "unsupported pathname \"" + *value + "\"");
      return std::nullopt;
    }
    if (wildcard && c == Component::port) {
      fail(error, "only a literal port or \"*\" is supported");
      return std::nullopt;
    }
    part.kind = wildcard ? Part::Kind::prefix : Part::Kind::exact;
    part.text = std::move(*canonical);
    if (slash_prefix)
      part.text.push_back('/');
  }
  return pattern;
}

bool UrlPattern::match_part(const Part& part, std::string_view input, ComponentResult* result) {
  switch (part.kind) {
    case Part::Kind::any:
      if (result)
        result->wildcard = std::string(input);
      break;
    case Part::Kind::exact:
      if (input != part.text)
        return false;
      break;
    case Part::Kind::prefix:
      if (!input.starts_with(part.text))
        return false;
      if (result)
        result->wildcard = std::string(input.substr(part.text.size()));
      break;
  }
  if (result)
    result->input = std::string(input);
  return true;
}

namespace {

std::string port_text(const url::Url& u) {
  return u.port ? std::to_string(*u.port) : std::string();
}

}  // namespace

bool UrlPattern::matches(const url::Url& input) const {
  const auto& p = parts_;
  // Cheapest tests first.
  return match_part(p[index(Component::protocol)], input.scheme, nullptr) &&
         match_part(p[index(Component::hostname)], input.host ? *input.host : std::string_view(),
                    nullptr) &&
         (p[index(Component::port)].kind == Part::Kind::any
              ? true
              : match_part(p[index(Component::port)], port_text(input), nullptr)) &&
         match_part(p[index(Component::username)], input.username, nullptr) &&
         match_part(p[index(Component::password)], input.password, nullptr) &&
         match_part(p[index(Component::search)], input.query ? *input.query : std::string_view(),
                    nullptr) &&
         match_part(p[index(Component::hash)],
                    input.fragment ? *input.fragment : std::string_view(), nullptr) &&
         path_matches(p[index(Component::pathname)], input);
}

bool UrlPattern::path_matches(const Part& part, const url::Url& input) {
  if (part.kind == Part::Kind::any)
    return true;
  if (const auto* opaque = std::get_if<std::string>(&input.path))
    return match_part(part, *opaque, nullptr);
  // Walks the pathname as the serializer would write it ("/" + segment, ...)
  // without building it: judging a call should not allocate.
  const std::string_view want = part.text;
  const bool prefix = part.kind == Part::Kind::prefix;
  std::size_t matched = 0;
  // -1: differs; 1: the prefix is used up and decides; 0: go on.
  auto feed = [&](std::string_view piece) {
    const std::size_t n = std::min(piece.size(), want.size() - matched);
    if (piece.substr(0, n) != want.substr(matched, n))
      return -1;
    matched += n;
    if (n < piece.size())
      return prefix ? 1 : -1;
    return 0;
  };
  for (const auto& segment : std::get<std::vector<std::string>>(input.path)) {
    int verdict = feed("/");
    if (verdict == 0)
      verdict = feed(segment);
    if (verdict != 0)
      return verdict > 0;
  }
  return matched == want.size();
}

std::optional<std::array<ComponentResult, kComponentCount>> UrlPattern::exec(
    const url::Url& input) const {
  const std::array<std::string, kComponentCount> texts = {input.scheme,
                                                          input.username,
                                                          input.password,
                                                          input.host.value_or(std::string()),
                                                          port_text(input),
                                                          input.pathname(),
                                                          input.query.value_or(std::string()),
                                                          input.fragment.value_or(std::string())};
  std::array<ComponentResult, kComponentCount> results;
  for (std::size_t i = 0; i < kComponentCount; ++i)
    if (!match_part(parts_[i], texts[i], &results[i]))
      return std::nullopt;
  return results;
}

std::string UrlPattern::component_pattern(Component c) const {
  const Part& part = parts_[index(c)];
  switch (part.kind) {
    case Part::Kind::any:
      return "*";
    case Part::Kind::exact:
      return part.text;
    case Part::Kind::prefix:
      return part.text + "*";
  }
  return {};
}

}  // namespace vantrope::urlpattern
