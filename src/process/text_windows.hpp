#pragma once

// UTF-8 (the program's text) to UTF-16 (the system's) and back, and the
// system's words for an error, for every Windows part of the program.

#include <string>
#include <string_view>

namespace vantrope::process {

// Invalid UTF-8 becomes U+FFFD rather than failing.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message text for an error code (a Win32 error or an HRESULT),
// as the user's Windows words it, on one line; "error N" when it has none.
std::string system_message(unsigned long code);

}  // namespace vantrope::process
