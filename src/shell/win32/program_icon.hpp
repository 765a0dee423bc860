#pragma once

#include <optional>

#include "shell/program_icon.hpp"

namespace vantrope::shell {

// The program's icon as load_program_icon() reads it, from the icon group 32512 of `module` (an
// HMODULE; a data-file module will do) at `size` pixels square.
std::optional<Image> load_icon_image(void* module, int size);

}  // namespace vantrope::shell
