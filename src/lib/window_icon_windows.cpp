#include "lib/window_icon.hpp"

#include "shell/win32/program_icon.hpp"

namespace vantrope {

std::optional<shell::Image> program_window_icon() {
  return shell::load_program_icon();
}

}  // namespace vantrope
