/*
 * Defines the functions of vantrope::git so that they describe their call instead of running git.
 * Each one builds a report string and hands it to act(), which counts the call and lets the
 * repository name decide how it ends. A binary can link either these or the real definitions, not
 * both.
 */
#include "lib/fake_operations.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "git/operations.hpp"

namespace fake_git {

std::atomic<int> operations_started = 0;

namespace {

// Not owned and null at first. A test must call hold_at() before using "/gate", and the gate must
// outlive the operation waiting on it.
std::atomic<vantrope::tasks::testing::Gate*> held_at = nullptr;

using vantrope::git::GitOutcome;

// Counts first, so calls that wait, fail or throw are included. A gated call goes on to report
// success.
GitOutcome act(const std::string& repo, std::string report) {
  ++operations_started;
  if (repo == "/gate") {
    held_at.load()->pass();
  } else if (repo == "/fail") {
    return GitOutcome::failure(kFailMessage);
  } else if (repo == "/throw") {
    throw std::runtime_error(kFaultMessage);
  } else if (repo == "/throw-nothing") {
    throw 42;
  }
  return GitOutcome::success(std::move(report));
}

// Puts "|" before each word, so an empty list adds nothing: "path_list|/r" with add, -- and no
// files gives "path_list|/r|add|--".
std::string joined(std::string head, auto&&... lists) {
  const auto add = [&head](const auto& list) {
    for (const auto& word : list) {
      head += '|';
      head += word;
    }
  };
  (add(lists), ...);
  return head;
}

}  // namespace

void hold_at(vantrope::tasks::testing::Gate* gate) {
  held_at = gate;
}

}  // namespace fake_git

namespace vantrope::git {

using fake_git::act;
using fake_git::joined;

GitOutcome fixed_list_operation(const std::string& repo, std::span<const std::string_view> args) {
  return act(repo, joined("fixed_list|" + repo, args));
}

GitOutcome path_list_operation(const std::string& repo, const std::vector<std::string>& files,
                               std::span<const std::string_view> leading_words) {
  return act(repo, joined("path_list|" + repo, leading_words, std::array{"--"}, files));
}

GitOutcome check_operation(const std::string& repo) {
  return act(repo, "check|" + repo);
}

GitOutcome diff_operation(const std::string& repo, const std::string& file,
                          const std::string& mode) {
  return act(repo, "diff|" + repo + "|" + file + "|" + mode);
}

GitOutcome commit_operation(const std::string& repo, const std::string& message) {
  return act(repo, "commit|" + repo + "|" + message);
}

GitOutcome switch_operation(const std::string& repo, const std::string& branch, bool create) {
  return act(repo, "switch|" + repo + "|" + branch + "|" + (create ? "true" : "false"));
}

}  // namespace vantrope::git
