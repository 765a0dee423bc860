#include "url/form_urlencoded.hpp"

#include "url/percent_encoding.hpp"

namespace vantrope::url {

namespace {

std::string decode_component(std::string_view bytes) {
  std::string plus_as_space(bytes);
  for (char& c : plus_as_space)
    if (c == '+')
      c = ' ';
  return utf8_decode_with_replacement(percent_decode(plus_as_space));
}

}  // namespace

std::vector<NameValue> form_urlencoded_parse(std::string_view input) {
  std::vector<NameValue> pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input.remove_prefix(amp == std::string_view::npos ? input.size() : amp + 1);
    if (piece.empty())
      continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

void form_urlencoded_encode_append(std::string& out, std::string_view text) {
  // The space is in the encode set; it is handled first, as "+".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ')
      continue;
    percent_encode_append(out, text.substr(run, i - run), kFormUrlencodedSet);
    out.push_back('+');
    run = i + 1;
  }
  percent_encode_append(out, text.substr(run), kFormUrlencodedSet);
}

std::string form_urlencoded_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  form_urlencoded_encode_append(out, text);
  return out;
}

std::string form_urlencoded_serialize(const std::vector<NameValue>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty())
      out.push_back('&');
    form_urlencoded_encode_append(out, name);
    out.push_back('=');
    form_urlencoded_encode_append(out, value);
  }
  return out;
}

}  // namespace vantrope::url
