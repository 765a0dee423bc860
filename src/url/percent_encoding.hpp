#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrope::url {

// The value of an ASCII hex digit, or -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A set of bytes to percent-encode. Every byte of a multi-byte UTF-8 sequence
// is at or above 0x80, and every set below holds all of those, so encoding a
// UTF-8 string byte by byte encodes each non-ASCII code point whole.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1; }

  // The C0 controls and everything above "~".
  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (int b = 0; b < 0x20; ++b)
      s.add(b);
    for (int b = 0x7F; b < 0x100; ++b)
      s.add(b);
    return s;
  }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char c : chars)
      s.add(static_cast<unsigned char>(c));
    return s;
  }

 private:
  constexpr void add(int b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr EncodeSet kFormUrlencodedSet = kComponentSet.with("!'()~");

// Appends input to out with every byte of set written as "%XX" (upper-case).
void percent_encode_append(std::string& out, std::string_view input, const EncodeSet& set);
std::string percent_encode(std::string_view input, const EncodeSet& set);

// Turns every "%" followed by two hexadecimal digits into its byte; all other
// bytes, a stray "%" included, are kept as they are.
std::string percent_decode(std::string_view input);

// Decodes UTF-8, putting U+FFFD in place of each maximal invalid subsequence
// (the decoder of the Encoding Standard); a byte order mark is kept.
std::string utf8_decode_with_replacement(std::string_view bytes);

}  // namespace vantrope::url
