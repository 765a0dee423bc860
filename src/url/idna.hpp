#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrope::url {

// UTS #46 ToASCII of a UTF-8 domain with the options hosts of special URLs
// use: CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi and
// CheckJoiners on; nontransitional processing. Gives nothing when the domain
// has errors (invalid UTF-8 included). Each platform links one provider.
std::optional<std::string> idna_to_ascii(std::string_view domain);

// False when this system has no IDNA implementation for the provider to use;
// idna_to_ascii then refuses every domain.
bool idna_available();

}  // namespace vantrope::url
