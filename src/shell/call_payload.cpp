#include "shell/call_payload.hpp"

namespace vantrope::shell {

std::optional<Payload> decode_call_payload(std::string_view body, bool is_bytes) {
  if (!is_bytes) {
    auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
      return std::nullopt;
    return Payload(std::move(parsed));
  }
  // U+0000..U+007F are one byte of UTF-8, U+0080..U+00FF two (0xC2 or 0xC3, then one more).
  Bytes bytes;
  bytes.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x80)
      bytes.push_back(c);
    else if ((c == 0xC2 || c == 0xC3) && i + 1 < body.size() &&
             (static_cast<unsigned char>(body[i + 1]) & 0xC0) == 0x80)
      bytes.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (body[++i] & 0x3F)));
    else
      return std::nullopt;
  }
  return Payload(std::move(bytes));
}

}  // namespace vantrope::shell
