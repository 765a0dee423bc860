#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrope::url {

using NameValue = std::pair<std::string, std::string>;

// The application/x-www-form-urlencoded parser: pieces split at "&" (empty
// ones skipped), each split at its first "=", "+" read as a space, then
// percent-decoded and decoded as UTF-8 with U+FFFD for invalid bytes.
std::vector<NameValue> form_urlencoded_parse(std::string_view input);

// The serializer: "name=value" pairs joined by "&".
std::string form_urlencoded_serialize(const std::vector<NameValue>& pairs);

// Encodes one name or value: ASCII letters, digits and "*-._" stay, a space
// becomes "+", every other byte becomes "%XX" in upper case.
std::string form_urlencoded_encode(std::string_view text);
void form_urlencoded_encode_append(std::string& out, std::string_view text);

}  // namespace vantrope::url
