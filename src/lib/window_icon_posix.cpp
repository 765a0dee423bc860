#include "lib/window_icon.hpp"

namespace vantrope {

std::optional<shell::Image> program_window_icon() {
  return std::nullopt;
}

}  // namespace vantrope
