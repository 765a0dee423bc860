#include "shell/json_text.hpp"

#include <cstdint>
#include <cstring>

namespace shell {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> read_hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size())
    return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_value(s[at + i]);
    if (h < 0)
      return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::optional<std::string> decode_json_string(std::string_view json) {
  std::size_t b = 0;
  std::size_t e = json.size();
  while (b < e && is_space(json[b]))
    ++b;
  while (e > b && is_space(json[e - 1]))
    --e;
  if (e - b < 2 || json[b] != '"' || json[e - 1] != '"')
    return std::nullopt;

  std::string out;
  out.reserve(e - b - 2);
  std::size_t i = b + 1;
  const std::size_t end = e - 1;
  while (i < end) {
    // Copy the run up to the next escape or quote in one go.
    std::size_t j = i;
    while (j < end) {
      char c = json[j];
      if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20)
        break;
      ++j;
    }
    out.append(json.data() + i, j - i);
    i = j;
    if (i == end)
      break;
    if (json[i] != '\\')
      return std::nullopt;  // a bare quote or control character
    if (i + 1 >= end)
      return std::nullopt;
    char esc = json[i + 1];
    i += 2;
    switch (esc) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto cp = read_hex4(json, i);
        if (!cp || i + 4 > end)
          return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (i + 6 > end || json[i] != '\\' || json[i + 1] != 'u')
            return std::nullopt;
          auto low = read_hex4(json, i + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return std::nullopt;
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
          return std::nullopt;
        }
        append_utf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace shell
