#include "shell/json_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "process/huge_pages.hpp"
#include "url/percent_encoding.hpp"

namespace vantrope::shell {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<std::uint32_t> read_hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size())
    return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = url::hex_value(s[at + i]);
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

// Answers can be tens of megabytes (a status or diff of a large tree), so the
// text is measured first and then written once into a buffer of the right
// size. Both passes take sixteen bytes at a time with the compiler's portable
// vector type (SSE2 on x86-64, NEON on ARM): measuring counts escapes lane by
// lane without a branch; writing copies blocks with nothing to escape whole
// and runs the rest through a table, byte by byte but without branches. Each
// table entry is copied as 8 bytes and the output advanced by its real
// length, which needs 8 bytes of slack after the end of the output.

struct Escape {
  char text[8];  // the byte itself, or its escape, padded
  std::uint8_t length;
};

constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    Escape& escape = table[byte];
    escape = {{static_cast<char>(byte)}, 1};
    const auto two = [&](char letter) { escape = {{'\\', letter}, 2}; };
    switch (byte) {
      case '"':
        two('"');
        break;
      case '\\':
        two('\\');
        break;
      case '\b':
        two('b');
        break;
      case '\f':
        two('f');
        break;
      case '\n':
        two('n');
        break;
      case '\r':
        two('r');
        break;
      case '\t':
        two('t');
        break;
      default:
        if (byte < 0x20)
          escape = {{'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]}, 6};
    }
  }
  return table;
}

constexpr std::array<Escape, 256> kEscapes = make_escapes();
constexpr std::size_t kSlack = 8;

using Block = unsigned char __attribute__((vector_size(16)));
// A comparison gives 0xff in each lane where it holds, 0 elsewhere.
using Lanes = Block;

Block load_block(const char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

Lanes controls(Block block) {
  return reinterpret_cast<Lanes>(block < 0x20);
}

Lanes to_escape(Block block) {
  return controls(block) | reinterpret_cast<Lanes>(block == '"') |
         reinterpret_cast<Lanes>(block == '\\');
}

// Controls with a two-character escape; the others take six characters.
Lanes short_controls(Block block) {
  return reinterpret_cast<Lanes>(block == '\b') | reinterpret_cast<Lanes>(block == '\f') |
         reinterpret_cast<Lanes>(block == '\n') | reinterpret_cast<Lanes>(block == '\r') |
         reinterpret_cast<Lanes>(block == '\t');
}

bool any(Lanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

const Escape& escape_of(char byte) {
  return kEscapes[static_cast<std::uint8_t>(byte)];
}

char* put(char* out, char byte) {
  const Escape& escape = escape_of(byte);
  std::memcpy(out, escape.text, 8);
  return out + escape.length;
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  const char* next = text.data();
  const char* const end = next + text.size();
  while (end - next >= 16) {
    // Per-lane counts: every escape adds 1, a six-character one 4 more.
    // Subtracting 0xff adds 1; 255 rounds cannot overflow a lane.
    Block escapes{};
    Block long_escapes{};
    for (int round = 0; round < 255 && end - next >= 16; ++round, next += 16) {
      const Block block = load_block(next);
      escapes -= to_escape(block);
      long_escapes -= controls(block) & ~short_controls(block);
    }
    for (int lane = 0; lane < 16; ++lane)
      size += escapes[lane] + 4 * std::size_t{long_escapes[lane]};
  }
  for (; next != end; ++next)
    size += escape_of(*next).length - 1;
  return size;
}

// Writes `text` escaped at `out`, which has room for the escaped text and
// kSlack bytes more. Returns the end of what was written.
char* write_escaped(std::string_view text, char* out) {
  const char* next = text.data();
  const char* const end = next + text.size();
  for (; end - next >= 16; next += 16) {
    if (!any(to_escape(load_block(next)))) {
      std::memcpy(out, next, 16);
      out += 16;
      continue;
    }
    for (int i = 0; i < 16; ++i)
      out = put(out, next[i]);
  }
  for (; next != end; ++next)
    out = put(out, *next);
  return out;
}

}  // namespace

std::string json_string(std::string_view text, std::string_view before, std::string_view after) {
  const std::size_t size = before.size() + escaped_size(text) + after.size();
  std::string json;
  json.reserve(size + kSlack);
  process::advise_huge_pages(json.data(), size + kSlack);
  json.resize(size + kSlack);
  char* out = json.data();
  out = std::copy(before.begin(), before.end(), out);
  *out++ = '"';
  out = write_escaped(text, out);
  *out++ = '"';
  std::copy(after.begin(), after.end(), out);
  json.resize(size);  // drops the slack; keeps the buffer
  return json;
}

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

}  // namespace vantrope::shell
