#pragma once

// The Windows backend's text conversions are the process layer's.

#include "process/text_windows.hpp"

namespace vantrope::shell::win32 {

using process::narrow;
using process::system_message;
using process::widen;

}  // namespace vantrope::shell::win32
