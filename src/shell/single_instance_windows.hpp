#pragma once

// The single-instance check on Windows, for a program that makes it in its entry, before COM, the
// web engine and its own runtime are started, so that a further launch hands over at once.
#include <string>
#include <string_view>
#include <vector>

namespace vantrope::shell::instance {

// This process's arguments from its command line, UTF-8, the program's own path first.
std::vector<std::string> own_arguments();

// Hands this launch to the running instance of `identifier` and ends the process with status 0
// when there is one; otherwise returns, keeping the guard it took (if any) for
// SingleInstance::start, which then serves with it instead of looking again.
void check_before_start(std::string_view identifier);

}  // namespace vantrope::shell::instance
