// The shared URL pattern vectors (tests/urlpattern/data, unchanged copies),
// run as far as they fall within the supported subset.
//
// Which cases run, by rule:
//  - A case whose pattern the standard refuses (expected_obj "error") always
//    runs: the pattern must be refused here too, whatever its shape.
//  - Any other case needs one pattern argument (no base URL, no options): a
//    constructor string, or a dictionary of the eight components. Its inputs
//    are then matched only when they are absent or one URL string without a
//    base URL, since the layer matches parsed URLs; with other inputs only the
//    pattern's components are compared.
//  - Such a case lies within the subset when `within_subset` below says so:
//    it must then be accepted and agree with the vector in every component
//    and match. Outside the subset a case is skipped when the pattern is
//    refused; if it is accepted anyway it must agree just the same.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../url/idna_skip.hpp"
#include "urlpattern/urlpattern.hpp"

namespace {

using nlohmann::json;
using vantrope::urlpattern::Component;

constexpr Component kComponents[] = {Component::protocol, Component::username, Component::password,
                                     Component::hostname, Component::port,     Component::pathname,
                                     Component::search,   Component::hash};

// The vectors hold a few lone UTF-16 surrogates. The pattern API takes
// scalar-value strings, which turn each of them into U+FFFD; do the same
// before the JSON reader sees them.
std::string replace_lone_surrogates(const std::string& text) {
  auto code_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
      return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const long code = code_at(i);
    if (code < 0) {  // another escape: copy it whole so "\\u" is not misread
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    const bool low = code >= 0xDC00 && code <= 0xDFFF;
    const long next = high ? code_at(i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

json load_cases() {
  std::ifstream in(std::string(URLPATTERN_TEST_DATA_DIR) + "/urlpatterntestdata.json");
  if (!in)
    throw std::runtime_error("missing test data urlpatterntestdata.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return json::parse(replace_lone_surrogates(text));
}

// A literal of a component: none of the pattern syntax characters.
bool is_literal(const std::string& s) {
  return s.find_first_of("(){}\\+?*:") == std::string::npos;
}

// "*", a literal, or a literal with one final "*".
bool literal_or_wildcard(const std::string& s, bool prefix_allowed) {
  if (s == "*")
    return true;
  if (prefix_allowed && !s.empty() && s.back() == '*')
    return is_literal(s.substr(0, s.size() - 1));
  return is_literal(s);
}

bool component_within_subset(Component c, const std::string& value) {
  switch (c) {
    case Component::protocol:
      return std::regex_match(value, std::regex("[A-Za-z][A-Za-z0-9.-]*"));
    case Component::port:
      return value == "*" || std::regex_match(value, std::regex("[0-9]*"));
    case Component::hostname:
      return value == "*" ||
             (is_literal(value) && value.find_first_of("/#@[]") == std::string::npos);
    default:
      return literal_or_wildcard(value, true);
  }
}

bool within_subset(const json& pattern) {
  if (pattern.is_string()) {
    const std::string text = pattern.get<std::string>();
    // "*?" is a wildcard with a modifier, not a wildcard before a search.
    if (text.find("*?") != std::string::npos)
      return false;
    static const std::regex shape(
        R"(([^:/?#]+)://(?:([^:/?#@]*)(?::([^/?#@]*))?@)?([^:/?#@]*)(?::([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?)");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
      return false;
    const Component order[] = {Component::protocol, Component::username, Component::password,
                               Component::hostname, Component::port,     Component::pathname,
                               Component::search,   Component::hash};
    for (std::size_t i = 0; i < 8; ++i) {
      if (m[i + 1].matched && !component_within_subset(order[i], m[i + 1].str()))
        return false;
    }
    return true;
  }
  if (!pattern.is_object())
    return false;
  for (const auto& [key, value] : pattern.items()) {
    bool known = false;
    for (Component c : kComponents) {
      if (key != vantrope::urlpattern::component_name(c))
        continue;
      known = true;
      std::string v = value.get<std::string>();
      // The dictionary form allows these separators around the value.
      if (c == Component::protocol && !v.empty() && v.back() == ':')
        v.pop_back();
      if (c == Component::search && !v.empty() && v.front() == '?')
        v.erase(0, 1);
      if (c == Component::hash && !v.empty() && v.front() == '#')
        v.erase(0, 1);
      if (!component_within_subset(c, v))
        return false;
    }
    if (!known)
      return false;  // baseURL and anything else
  }
  return true;
}

std::optional<vantrope::urlpattern::UrlPattern> make_pattern(const json& pattern) {
  if (pattern.is_string())
    return vantrope::urlpattern::UrlPattern::parse(pattern.get<std::string>());
  vantrope::urlpattern::Init init;
  for (const auto& item : pattern.items()) {
    bool known = false;
    for (Component c : kComponents)
      known = known || item.key() == vantrope::urlpattern::component_name(c);
    if (!known)
      return std::nullopt;  // a base URL: the layer has none
  }
  for (Component c : kComponents) {
    const auto name = std::string(vantrope::urlpattern::component_name(c));
    if (pattern.contains(name))
      init[c] = pattern.at(name).get<std::string>();
  }
  return vantrope::urlpattern::UrlPattern::from_init(init);
}

bool exactly_empty(const json& c, Component component) {
  if (!c.contains("exactly_empty_components"))
    return false;
  for (const auto& name : c.at("exactly_empty_components")) {
    if (name == vantrope::urlpattern::component_name(component))
      return true;
  }
  return false;
}

// Compares the pattern with the vector; true when all agrees (failures are
// reported as they are found).
bool check_case(const json& c, const vantrope::urlpattern::UrlPattern& pattern, bool match_inputs) {
  bool ok = true;
  const json& expected_obj = c.value("expected_obj", json::object());
  for (Component component : kComponents) {
    const auto name = std::string(vantrope::urlpattern::component_name(component));
    // As in the vectors' own harness: a component the case does not name is
    // expected as written in a pattern dictionary, else "*" (or "" when listed
    // as exactly empty).
    std::string expected = exactly_empty(c, component) ? "" : "*";
    const json& pattern_arg = c.at("pattern").at(0);
    if (expected_obj.contains(name)) {
      expected = expected_obj.at(name).get<std::string>();
    } else if (!exactly_empty(c, component) && pattern_arg.is_object() &&
               pattern_arg.contains(name)) {
      expected = pattern_arg.at(name).get<std::string>();
      if (component == Component::protocol && expected.ends_with(':'))
        expected.pop_back();
      if (component == Component::search && expected.starts_with('?'))
        expected.erase(0, 1);
      if (component == Component::hash && expected.starts_with('#'))
        expected.erase(0, 1);
    }
    const std::string actual = pattern.component_pattern(component);
    EXPECT_EQ(actual, expected) << name;
    ok = ok && actual == expected;
  }
  if (!match_inputs)
    return ok;

  const auto input = vantrope::url::parse(c.at("inputs").at(0).get<std::string>());
  const auto result = input ? pattern.exec(*input) : std::nullopt;
  const json& expected_match = c.at("expected_match");
  if (expected_match.is_null()) {
    EXPECT_FALSE(result.has_value()) << "matched, expected no match";
    return ok && !result;
  }
  EXPECT_TRUE(result.has_value()) << "no match, expected one";
  if (!result)
    return false;
  EXPECT_TRUE(pattern.matches(*input)) << "matches() disagrees with exec()";
  for (Component component : kComponents) {
    const auto name = std::string(vantrope::urlpattern::component_name(component));
    json expected = {{"input", ""}, {"groups", json::object()}};
    if (!exactly_empty(c, component))
      expected["groups"]["0"] = "";
    if (expected_match.contains(name))
      expected = expected_match.at(name);
    const auto& got = (*result)[static_cast<std::size_t>(component)];
    json actual = {{"input", got.input}, {"groups", json::object()}};
    if (got.wildcard)
      actual["groups"]["0"] = *got.wildcard;
    EXPECT_EQ(actual, expected) << name;
    ok = ok && actual == expected;
  }
  return ok;
}

TEST(UrlPatternConformance, SupportedSubsetOfTheSharedVectors) {
  const json cases = load_cases();
  int run = 0, passed = 0, skipped = 0, skipped_without_idna = 0;
  int refusals = 0,
      matched = 0;  // of the run: patterns the standard refuses; cases with an input matched
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.dump());
    if (url_test::skip_without_idna(c.dump())) {
      ++skipped_without_idna;
      continue;
    }
    const json& patterns = c.at("pattern");
    const bool expect_error = c.value("expected_obj", json()) == "error";

    const bool one_pattern =
        patterns.size() == 1 && (patterns[0].is_string() || patterns[0].is_object());
    const auto pattern = one_pattern ? make_pattern(patterns[0]) : std::nullopt;
    if (expect_error) {
      ++run;
      ++refusals;
      EXPECT_FALSE(pattern.has_value()) << "the standard refuses this pattern";
      if (!pattern)
        ++passed;
      continue;
    }
    if (!one_pattern || c.value("expected_match", json()) == "error") {
      ++skipped;
      continue;
    }
    const bool within = within_subset(patterns[0]);
    if (!pattern) {
      if (within) {
        ++run;
        ADD_FAILURE() << "refused a pattern within the supported subset";
      } else {
        ++skipped;
      }
      continue;
    }
    const bool match_inputs =
        c.contains("inputs") && c.at("inputs").size() == 1 && c.at("inputs").at(0).is_string();
    ++run;
    if (match_inputs)
      ++matched;
    if (check_case(c, *pattern, match_inputs))
      ++passed;
  }
  std::cout << "URL pattern vectors: " << cases.size() << " cases, " << run << " run (" << refusals
            << " refusals, " << matched << " with an input matched, " << run - refusals - matched
            << " pattern components only), " << passed << " passed, " << skipped
            << " skipped (outside the subset), " << skipped_without_idna
            << " skipped (no IDNA on this system)\n";
  EXPECT_EQ(passed, run);
  EXPECT_EQ(run + skipped + skipped_without_idna, static_cast<int>(cases.size()));
}

}  // namespace
