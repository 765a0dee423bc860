#pragma once

#include <optional>

#include "shell/config.hpp"

namespace vantrope {

// The icon of the program's windows, as the configuration carries it: on Windows the program's
// own icon group at the system's icon size; elsewhere none (the desktop entry names the icon).
std::optional<shell::Image> program_window_icon();

}  // namespace vantrope
