#include "process/own_program.hpp"

namespace vantrope::process {

std::filesystem::path own_program(std::error_code& error) {
  // The kernel names the program's file, links resolved, however it was started.
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace vantrope::process
