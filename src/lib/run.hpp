#pragma once

#include <cstddef>
#include <functional>

#include "lib/context.hpp"
#include "shell/shell.hpp"

namespace vantrope {

// The program's start-up: registers the facilities, the command table and the
// setup hook, builds the start-up context on its own thread, then gives the
// calling thread to the event loop. It ends the process; it never returns.
// The single-instance check comes before all of that, before the toolkit and
// the web engine are even loaded (entry_linux.cpp, entry_windows.cpp).
[[noreturn]] void run();

// The new-window handler of window "main": http and https addresses go to the
// default browser; no new window is ever created. The shell lets a request
// through only from the trusted page or after the user's own click or key
// press (shell/new_window.hpp).
shell::NewWindowResponse handle_new_window(shell::App app, const url::Url& address);

// The setup hook: listens for sign-in links and creates window "main".
std::optional<std::string> setup_app(shell::App& app);

namespace detail {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// The seams of start-up that tests replace to reach each fatal path; `run`
// uses the defaults.
struct StartupSeams {
  std::size_t startup_stack_size = kStartupStackSize;
  std::function<StartupContext()> build_context = [] { return vantrope::build_context(); };
  // Called with the builder after the program's own registrations.
  std::function<void(shell::Builder&)> extend_builder;
};

// Start-up from the registrations on; what run() does once the launch goes on.
[[noreturn]] void run_with(const StartupSeams& seams);

}  // namespace detail

}  // namespace vantrope
