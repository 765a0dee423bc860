#include "git/commands.hpp"

#include <array>
#include <utility>

#include "git/operations.hpp"
#include "git/worker.hpp"

namespace vantrope::git {
namespace {

using tasks::Runtime;

constexpr std::array<std::string_view, 5> kStatusArgs = {"status", "--porcelain=v2", "--branch",
                                                         "-z", "--untracked-files=all"};
constexpr std::array<std::string_view, 2> kBranchesArgs = {"branch", "--format=%(refname:short)"};
constexpr std::array<std::string_view, 3> kRemoteUrlArgs = {"remote", "get-url", "origin"};
constexpr std::array<std::string_view, 2> kPullArgs = {"pull", "--ff-only"};
constexpr std::array<std::string_view, 4> kPushArgs = {"push", "-u", "origin", "HEAD"};
constexpr std::array<std::string_view, 1> kStageWords = {"add"};
constexpr std::array<std::string_view, 2> kUnstageWords = {"restore", "--staged"};
constexpr std::array<std::string_view, 1> kDiscardWords = {"restore"};

}  // namespace

asio::awaitable<GitOutcome> run_fixed_list(Runtime& runtime, std::string repo,
                                           std::span<const std::string_view> args) {
  return run_on_worker(
      runtime, [repo = std::move(repo), args] { return fixed_list_operation(repo, args); });
}

asio::awaitable<GitOutcome> run_path_list(Runtime& runtime, std::string repo,
                                          std::vector<std::string> files,
                                          std::span<const std::string_view> leading_words) {
  return run_on_worker(
      runtime, [repo = std::move(repo), files = std::move(files),
                leading_words] { return path_list_operation(repo, files, leading_words); });
}

asio::awaitable<GitOutcome> git_status(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kStatusArgs);
}

asio::awaitable<GitOutcome> git_check(Runtime& runtime, std::string repo) {
  return run_on_worker(
      runtime, [repo = std::move(repo)] { return check_operation(repo); });
}

asio::awaitable<GitOutcome> git_branches(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kBranchesArgs);
}

asio::awaitable<GitOutcome> git_remote_url(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kRemoteUrlArgs);
}

asio::awaitable<GitOutcome> git_diff(Runtime& runtime, std::string repo, std::string file,
                                     std::string mode) {
  return run_on_worker(
      runtime, [repo = std::move(repo), file = std::move(file),
                mode = std::move(mode)] { return diff_operation(repo, file, mode); });
}

asio::awaitable<GitOutcome> git_stage(Runtime& runtime, std::string repo,
                                      std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kStageWords);
}

asio::awaitable<GitOutcome> git_unstage(Runtime& runtime, std::string repo,
                                        std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kUnstageWords);
}

asio::awaitable<GitOutcome> git_discard(Runtime& runtime, std::string repo,
                                        std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kDiscardWords);
}

asio::awaitable<GitOutcome> git_commit(Runtime& runtime, std::string repo, std::string message) {
  return run_on_worker(
      runtime, [repo = std::move(repo),
                message = std::move(message)] { return commit_operation(repo, message); });
}

asio::awaitable<GitOutcome> git_pull(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kPullArgs);
}

asio::awaitable<GitOutcome> git_push(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kPushArgs);
}

asio::awaitable<GitOutcome> git_switch(Runtime& runtime, std::string repo, std::string branch,
                                       bool create) {
  return run_on_worker(
      runtime, [repo = std::move(repo), branch = std::move(branch),
                create] { return switch_operation(repo, branch, create); });
}

}  // namespace vantrope::git
