#pragma once

// UTF-8 (the shell's text) to UTF-16 (the system's) and back.

#include <string>
#include <string_view>

namespace shell::win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message text for an error code (a Win32 error or an HRESULT), one line.
std::string system_message(unsigned long code);

}  // namespace shell::win32
