#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vantrope::shell {

// Opens addresses, files and folders with the system's default programs.
// Page commands: "plugin:opener|open_url" {url}, "plugin:opener|open_path"
// {path}, "plugin:opener|reveal_item_in_dir" {paths}. With link interception
// on (the default), every page gets a script that turns a primary click on a
// link with target "_blank" (or with Ctrl/Shift held) to an http, https,
// mailto or tel address into an "open_url" call instead of a new window.
class Opener : public Facility {
 public:
  struct Options {
    bool intercept_links = true;
  };

  Opener() = default;
  explicit Opener(Options options) : options_(options) {}

  std::string_view name() const override { return "opener"; }
  std::optional<std::string> start(App& app, const nlohmann::json& settings) override;
  bool handle(std::string_view command, Invoke& call, const CallSource& source) override;
  std::vector<std::string> page_scripts() const override;

  // Hands the address to the system's default handler for its scheme,
  // naming no program and going through no command interpreter. Returns
  // the system's error text on failure.
  std::optional<std::string> open_url(std::string address) const;
  // Opens a file or folder with its default program.
  std::optional<std::string> open_path(const std::string& path) const;
  // Shows the item selected in the file manager (or its folder).
  std::optional<std::string> reveal_item_in_dir(const std::string& path) const;

 private:
  Options options_;
};

// The page script the opener injects for link interception.
std::string_view link_interception_script();

}  // namespace vantrope::shell
