#include "git/validate.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "git/path_rules.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"

namespace vantrope::git {
namespace {

std::filesystem::path to_path(std::string_view utf8_text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8_text.data()), utf8_text.size()));
}

bool is_existing_folder(const std::string& path) {
  std::error_code error;
  // Follows links; anything that cannot be examined counts as missing.
  return std::filesystem::is_directory(to_path(path), error);
}

// Every value goes to the child as a C string, which a NUL would end early:
// git would act on the text before it, not on the value that was tested.
bool holds_nul(std::string_view value) {
  return value.find('\0') != std::string_view::npos;
}

bool has_parent_piece(std::string_view path) {
  while (true) {
    const auto cut = path.find_first_of("/\\");
    if (path.substr(0, cut) == "..")
      return true;
    if (cut == std::string_view::npos)
      return false;
    path.remove_prefix(cut + 1);
  }
}

bool only_plain_components(std::string_view path) {
  const auto parts = path_rules::components(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i].part;
    if (part != path_rules::Part::name && !(i == 0 && part == path_rules::Part::current))
      return false;
  }
  return true;
}

}  // namespace

GitOutcome resolve_repo(const std::string& repo) {
  if (!path_rules::is_absolute(repo))
    return GitOutcome::failure("repo must be an absolute path");
  if (holds_nul(repo))
    return GitOutcome::failure("repo must not contain a NUL character");
  if (!is_existing_folder(repo))
    return GitOutcome::failure("repo folder not found");
  static const std::string kProbe[] = {"rev-parse", "--show-toplevel"};
  GitOutcome probe = run_git(repo, kProbe, {0});
  if (!probe.is_success())
    return probe;
  return GitOutcome::success(std::string(trim_white_space(probe.text())));
}

std::optional<GitOutcome> check_path(std::string_view path) {
  const bool refused = path.empty() || holds_nul(path) || path.front() == '-' ||
                       path.front() == '/' || path.front() == '\\' ||
                       path_rules::is_absolute(path) || !only_plain_components(path) ||
                       path.find(':') != std::string_view::npos || has_parent_piece(path);
  if (refused)
    return GitOutcome::failure("refused path: " + std::string(path));
  return std::nullopt;
}

std::optional<GitOutcome> check_not_beyond_link(const std::string& top_level,
                                                std::string_view path) {
  std::filesystem::path walked = to_path(top_level);
  for (const auto& component : path_rules::components(path)) {
    if (component.part != path_rules::Part::name)
      continue;
    walked /= to_path(component.text);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(walked, error);
    if (error || !std::filesystem::exists(status))
      break;  // nothing further down can exist, so nothing is read through it
    if (!std::filesystem::is_symlink(status))
      continue;
    // With anything after its name, even a lone separator, a link is followed.
    // Named last, git shows a link to a file as the link itself, but follows a
    // link to a folder and reads a file inside it.
    const auto end =
        static_cast<std::size_t>(component.text.data() - path.data()) + component.text.size();
    if (end < path.size() || std::filesystem::is_directory(walked, error))
      return GitOutcome::failure("refused path: " + std::string(path));
  }
  return std::nullopt;
}

std::optional<GitOutcome> check_files(const std::vector<std::string>& files) {
  if (files.empty())
    return GitOutcome::failure("files must be a non-empty list");
  for (const auto& file : files)
    if (auto refusal = check_path(file))
      return refusal;
  return std::nullopt;
}

std::optional<GitOutcome> check_branch(const std::string& top_level, const std::string& branch) {
  auto refusal = [&] { return GitOutcome::failure("refused branch: " + branch); };
  if (branch.empty() || branch.front() == '-' || holds_nul(branch))
    return refusal();
  const std::string args[] = {"check-ref-format", "--branch", branch};
  if (!run_git(top_level, args, {0}).is_success())
    return refusal();
  return std::nullopt;
}

std::optional<DiffMode> parse_mode(std::string_view mode) {
  if (mode == "staged")
    return DiffMode::staged;
  if (mode == "unstaged")
    return DiffMode::unstaged;
  if (mode == "untracked")
    return DiffMode::untracked;
  return std::nullopt;
}

GitOutcome mode_refusal() {
  return GitOutcome::failure("mode must be staged, unstaged or untracked");
}

std::optional<GitOutcome> check_message(std::string_view message) {
  if (trim_white_space(message).empty())
    return GitOutcome::failure("message is empty");
  if (holds_nul(message))
    return GitOutcome::failure("message must not contain a NUL character");
  return std::nullopt;
}

}  // namespace vantrope::git
