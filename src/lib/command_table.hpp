#pragma once

#include <span>
#include <string_view>

#include "shell/invoke.hpp"
#include "tasks/runtime.hpp"

namespace vantrope {

// The twelve Git commands' names, sorted.
std::span<const std::string_view> git_command_names();

// The shell's handler for the twelve Git commands: for one of their names it
// starts one task for the call on `runtime` and returns true at once; that
// task decodes the arguments, runs the command and answers the call exactly
// once with git's text. Any other name: false, the call left untouched.
shell::InvokeHandler command_table(tasks::Runtime& runtime);

}  // namespace vantrope
