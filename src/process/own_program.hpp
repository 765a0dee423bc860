#pragma once

// The file of the program this process runs.
#include <filesystem>
#include <system_error>

namespace vantrope::process {

// Its absolute path as the system knows it, links resolved; empty, with the reason in `error`,
// when the system cannot say.
std::filesystem::path own_program(std::error_code& error);

}  // namespace vantrope::process
