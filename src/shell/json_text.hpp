#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrope::shell {

// `text` as a JSON string: quote, backslash and every control character
// below U+0020 escaped, every other byte passed as it is (NULs included).
// `before` and `after` go around it in the same buffer, for a message that
// carries the string.
std::string json_string(std::string_view text, std::string_view before = {},
                        std::string_view after = {});

// When json is exactly one JSON string (surrounding white space allowed),
// its value as UTF-8 bytes (NULs and control characters kept); nothing when
// it is any other JSON value, is malformed, or holds an escaped lone
// surrogate, which UTF-8 cannot carry. Lets a large text answer reach the
// page without a JSON parse on the window thread.
std::optional<std::string> decode_json_string(std::string_view json);

}  // namespace vantrope::shell
