#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vantrope {

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for
// it to end. Returns the system's description of the error when the thread
// cannot be created; `work` has then not run.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& work);

}  // namespace vantrope
