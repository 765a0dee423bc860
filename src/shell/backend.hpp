#pragma once

// What the platform backend provides to the shell's shared application code (app.cpp), and what
// that code provides to the backend. Internal to the shell.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "shell/win32/core.hpp"
#else
#include "shell/gtk/core.hpp"
#endif

namespace vantrope::shell::detail {

// Backend: starts the platform's toolkit and makes the application's state for `config`, with
// `args` as its launch arguments (none: the process's own). Nothing else of the core is set yet.
Result<std::shared_ptr<AppCore>> open_app_core(Config config,
                                               std::optional<std::vector<std::string>> args);

// Backend: dispatches the window thread's events until the application is told to quit or its
// last window closes.
void run_event_loop(AppCore& core);

// Backend: starts loading an address (already parsed and serialized) in an open window.
std::optional<std::string> load_address(WindowCore& window, const std::string& href);

// Backend: makes a window and its web view.
Result<std::shared_ptr<WindowCore>> create_window_core(const std::shared_ptr<AppCore>& app,
                                                       const WindowConfig& config,
                                                       NewWindowHandler on_new_window);

// Shared: resolves a window entry's address against the front-end address; "index.html" is the
// front-end address itself.
Result<std::string> resolve_window_url(const Config& config, const std::string& address);

}  // namespace vantrope::shell::detail
