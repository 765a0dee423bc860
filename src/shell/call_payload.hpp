#pragma once

#include <optional>
#include <string_view>

#include "shell/invoke.hpp"

namespace vantrope::shell {

// The arguments of a page call as the bridge script sends them: the JSON text of the arguments,
// or, for a bytes payload, one character per byte (U+0000..U+00FF) as UTF-8. Nothing when the
// text is not what it claims to be.
std::optional<Payload> decode_call_payload(std::string_view body, bool is_bytes);

}  // namespace vantrope::shell
