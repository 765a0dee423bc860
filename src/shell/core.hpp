#pragma once

// The state behind the shell's handles that every backend keeps; each backend's AppCore and
// WindowCore (gtk/core.hpp, win32/core.hpp) add their toolkit's part. Internal to the shell.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.hpp"
#include "shell/shell.hpp"

namespace vantrope::shell::detail {

struct WindowCoreBase {
  std::weak_ptr<AppCore> app;
  std::string label;
  NewWindowHandler on_new_window;
  bool open = true;
};

struct AppCoreBase {
  Config config;
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  CoreServices services;
  SetupHook setup;
  std::vector<std::string> page_scripts;  // from the facilities, in registration order
  bool running = false;
  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  std::vector<std::shared_ptr<WindowCore>> windows;  // creation order

  // Handles for the backend's own code (the handles' constructors are private).
  static App handle(std::shared_ptr<AppCore> core);
  static Window window_handle(std::shared_ptr<WindowCore> core);
  static CoreServices& services_of(App& app);
  static const std::shared_ptr<WindowCore>& core_of(const Window& window);
};

// A page asked for a new window with `address`: `handler` decides; when it allows, the shell makes
// a window of its own, labelled "<opener>-new-<n>", with no tie to the page that asked.
void open_requested_window(const std::shared_ptr<AppCore>& app, const std::string& opener_label,
                           const NewWindowHandler& handler, const url::Url& address);

}  // namespace vantrope::shell::detail
