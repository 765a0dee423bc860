#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vantrope::shell {

// A file-type filter of the open and save dialogs.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

// Options of "plugin:dialog|open", as the page sends them:
// {title?, directory?, multiple?, filters?: [{name, extensions}], defaultPath?}.
struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
};

// Reads the page's options; absent and null members keep their defaults.
Result<OpenDialogOptions> parse_open_dialog_options(const nlohmann::json& args);

// Native dialogs, modal to the calling window. Page commands:
// "plugin:dialog|open" answers the chosen path (a string), the chosen paths
// (an array, when multiple) or null when cancelled; "plugin:dialog|save"
// answers a path or null; "plugin:dialog|message" answers true once closed;
// "plugin:dialog|ask" and "plugin:dialog|confirm" answer true or false.
class Dialog : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  std::optional<std::string> start(App& app, const nlohmann::json& settings) override;
  bool handle(std::string_view command, Invoke& call, const CallSource& source) override;

 private:
  std::optional<App> app_;
};

}  // namespace vantrope::shell
