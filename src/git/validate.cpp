#include "git/validate.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "git/path_rules.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"

namespace vantrope::git {
namespace {

bool is_existing_folder(const std::string& path) {
  const std::u8string_view utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
  std::error_code error;
  // Follows links; anything that cannot be examined counts as missing.
  return std::filesystem::is_directory(std::filesystem::path(utf8), error);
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
    if (part != path_rules::Part::name && !(i == 0 && part == path_rules::Part::current)) {
      return false;
    }
  }
  return true;
}

}  // namespace

GitOutcome resolve_repo(const std::string& repo) {
  if (!path_rules::is_absolute(repo)) {
    return GitOutcome::failure("repo must be an absolute path");
  }
  if (!is_existing_folder(repo)) {
    return GitOutcome::failure("repo folder not found");
  }
  static const std::string kProbe[] = {"rev-parse", "--show-toplevel"};
  GitOutcome probe = run_git(repo, kProbe, {0});
  if (!probe.is_success()) {
    return probe;
  }
  return GitOutcome::success(std::string(trim_white_space(probe.text())));
}

std::optional<GitOutcome> check_path(std::string_view path) {
  const bool refused = path.empty() || path.front() == '-' || path.front() == '/' ||
                       path.front() == '\\' || path_rules::is_absolute(path) ||
                       !only_plain_components(path) || path.find(':') != std::string_view::npos ||
                       has_parent_piece(path);
  if (refused) {
    return GitOutcome::failure("refused path: " + std::string(path));
  }
  return std::nullopt;
}

std::optional<GitOutcome> check_files(const std::vector<std::string>& files) {
  if (files.empty()) {
    return GitOutcome::failure("files must be a non-empty list");
  }
  for (const auto& file : files) {
    if (auto refusal = check_path(file)) {
      return refusal;
    }
  }
  return std::nullopt;
}

std::optional<GitOutcome> check_branch(const std::string& top_level, const std::string& branch) {
  auto refusal = [&] { return GitOutcome::failure("refused branch: " + branch); };
  if (branch.empty() || branch.front() == '-') {
    return refusal();
  }
  const std::string args[] = {"check-ref-format", "--branch", branch};
  if (!run_git(top_level, args, {0}).is_success()) {
    return refusal();
  }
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
  if (trim_white_space(message).empty()) {
    return GitOutcome::failure("message is empty");
  }
  return std::nullopt;
}

}  // namespace vantrope::git
