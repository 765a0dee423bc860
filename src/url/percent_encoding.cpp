#include "url/percent_encoding.hpp"

namespace vantrope::url {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, const EncodeSet& set) {
  // Copy runs of unencoded bytes in one go; most input has none to encode.
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!set.contains(b))
      continue;
    out.append(input.data() + run, i - run);
    const char escape[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(escape, 3);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, const EncodeSet& set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

std::string utf8_decode_with_replacement(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The lead byte fixes how many continuation bytes follow and the range
    // the first of them must fall in (no overlongs, no surrogates, <= U+10FFFF).
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0)
        lower = 0xA0;
      if (lead == 0xED)
        upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0)
        lower = 0x90;
      if (lead == 0xF4)
        upper = 0x8F;
    } else {
      out.append(kReplacement, 3);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lower || b > upper)
        break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      out.append(bytes.data() + i, j - i);
    } else {
      // The bad byte that ended the sequence is looked at again on its own.
      out.append(kReplacement, 3);
    }
    i = j;
  }
  return out;
}

}  // namespace vantrope::url
