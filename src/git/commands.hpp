#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "git/outcome.hpp"
#include "tasks/runtime.hpp"

namespace vantrope::git {

// The page's Git commands. Each takes its decoded arguments, runs its
// operation on a blocking worker and finishes when that job has ended.
asio::awaitable<GitOutcome> git_status(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_check(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_branches(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_remote_url(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_diff(tasks::Runtime& runtime, std::string repo, std::string file,
                                     std::string mode);
asio::awaitable<GitOutcome> git_stage(tasks::Runtime& runtime, std::string repo,
                                      std::vector<std::string> files);
asio::awaitable<GitOutcome> git_unstage(tasks::Runtime& runtime, std::string repo,
                                        std::vector<std::string> files);
asio::awaitable<GitOutcome> git_discard(tasks::Runtime& runtime, std::string repo,
                                        std::vector<std::string> files);
asio::awaitable<GitOutcome> git_commit(tasks::Runtime& runtime, std::string repo,
                                       std::string message);
asio::awaitable<GitOutcome> git_pull(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_push(tasks::Runtime& runtime, std::string repo);
asio::awaitable<GitOutcome> git_switch(tasks::Runtime& runtime, std::string repo,
                                       std::string branch, bool create);

// The fixed-list and path-list operations on a blocking worker. `args` and
// `leading_words` must outlive the job: the commands pass static lists.
asio::awaitable<GitOutcome> run_fixed_list(tasks::Runtime& runtime, std::string repo,
                                           std::span<const std::string_view> args);
asio::awaitable<GitOutcome> run_path_list(tasks::Runtime& runtime, std::string repo,
                                          std::vector<std::string> files,
                                          std::span<const std::string_view> leading_words);

}  // namespace vantrope::git
