#include "shell/program_icon.hpp"

namespace shell {

std::optional<Image> load_program_icon() {
  return std::nullopt;
}

}  // namespace shell
