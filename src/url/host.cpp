// Host parsing and serialization: domains (through IDNA), IPv4 addresses in
// all their number forms, IPv6 addresses and opaque hosts.
#include <array>
#include <cstdint>

#include "url/idna.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace vantrope::url {

namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_hex(char c) {
  return hex_value(c) >= 0;
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Forbidden host code points (NUL among them, hence the explicit length).
constexpr EncodeSet kForbiddenHost =
    EncodeSet().with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Forbidden host code points, C0 controls, "%" and DEL.
constexpr EncodeSet kForbiddenDomain = kForbiddenHost.with(
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17"
    "\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F%\x7F");

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values
// saturate above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 40))
      value = std::uint64_t{1} << 40;
  }
  return value;
}

// The last dot-separated label decides whether the whole host is an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty())
    return false;
  bool all_digits = true;
  for (char c : last)
    all_digits = all_digits && is_digit(c);
  // Besides plain digits only "0x" hexadecimal parses as a number here.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = input.find('.');
    const std::string_view part = input.substr(0, dot);
    if (count == 4)
      return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n)
      return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos)
      break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255)
      return std::nullopt;
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count))))
    return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0)
      out.push_back('.');
  }
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };

  // A leading "::" compresses from the start.
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (!eof()) {
    if (piece_index == 8)
      return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1)
        return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !eof() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0)
        return std::nullopt;
      p -= length;
      if (piece_index > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (eof() || !is_digit(at(p)))
          return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255)
            return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    } else if (!eof() && at(p) == ':') {
      ++p;
      if (eof())
        return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 15;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  out.push_back(']');
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (kForbiddenHost.contains(static_cast<unsigned char>(c)))
      return std::nullopt;
  return percent_encode(input, kC0ControlSet);
}

// An all-ASCII domain is only lower-cased; "xn--" labels included, it is
// taken as it stands without a Punycode check. Only names with non-ASCII
// code points go through UTS #46.
bool needs_idna(std::string_view domain) {
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  return false;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // 1. A bracketed host is an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    std::string out;
    out.reserve(41);
    serialize_ipv6(*address, out);
    return out;
  }
  // 2. Hosts of non-special URLs are opaque.
  if (is_opaque)
    return parse_opaque_host(input);
  // 3-4. Percent-decode, then decode as UTF-8.
  std::string domain;
  if (input.find('%') != std::string_view::npos)
    domain = utf8_decode_with_replacement(percent_decode(input));
  else
    domain.assign(input);
  // 5-6. Domain to ASCII; 7. no forbidden domain code points.
  std::string ascii;
  if (needs_idna(domain)) {
    auto mapped = idna_to_ascii(domain);
    if (!mapped || mapped->empty())
      return std::nullopt;
    ascii = std::move(*mapped);
    for (char c : ascii)
      if (kForbiddenDomain.contains(static_cast<unsigned char>(c)))
        return std::nullopt;
  } else {
    ascii = std::move(domain);
    for (char& c : ascii) {
      if (kForbiddenDomain.contains(static_cast<unsigned char>(c)))
        return std::nullopt;
      c = to_lower(c);
    }
  }
  // 8. A name ending in a number must be an IPv4 address.
  if (ends_in_a_number(ascii)) {
    const auto ipv4 = parse_ipv4(ascii);
    if (!ipv4)
      return std::nullopt;
    std::string out;
    out.reserve(15);
    serialize_ipv4(*ipv4, out);
    return out;
  }
  // 9. Otherwise it is a domain.
  return ascii;
}

}  // namespace vantrope::url
