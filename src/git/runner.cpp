#include "git/runner.hpp"

#include <algorithm>

#include "git/text.hpp"

#ifndef VANTROPE_GIT_DOWNLOAD_URL
#error "VANTROPE_GIT_DOWNLOAD_URL must be set by the build"
#endif

namespace vantrope::git {

process::Result start_git(const std::string& working_folder, std::span<const std::string> args) {
  process::Options options;
  options.working_folder = working_folder;
  // Nothing may wait for a person: no terminal prompt, no credential window.
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}};
  return process::run("git", args, options);
}

GitOutcome failure_of(std::string_view subcommand, const process::Result& run) {
  std::string err = decode_utf8(run.err);
  const std::string_view explained = trim_white_space(err);
  if (!explained.empty())
    return GitOutcome::failure(std::string(explained));
  if (run.status == process::Result::Status::signalled) {
    return GitOutcome::failure("git " + std::string(subcommand) + " was ended by signal " +
                               run.signal_name);
  }
  return GitOutcome::failure("git " + std::string(subcommand) + " failed (exit " +
                             std::to_string(run.exit_code) + ")");
}

GitOutcome shape_outcome(std::string_view subcommand, process::Result run,
                         std::span<const int> accepted_exit_codes) {
  using Status = process::Result::Status;
  if (run.status == Status::not_started) {
    if (run.not_found) {
      return GitOutcome::failure(
          "Git isn't installed on this computer (or isn't on PATH). Install it from " +
          std::string(VANTROPE_GIT_DOWNLOAD_URL) + ".");
    }
    return GitOutcome::failure("Couldn't run git: " + run.start_error);
  }
  // A run ended by a signal never counts as a success, whatever the codes say.
  if (run.status == Status::exited &&
      std::ranges::find(accepted_exit_codes, run.exit_code) != accepted_exit_codes.end())
    return GitOutcome::success(decode_utf8(std::move(run.out)));
  return failure_of(subcommand, run);
}

GitOutcome run_git(const std::string& working_folder, std::span<const std::string> args,
                   std::span<const int> accepted_exit_codes) {
  const std::string_view subcommand = args.empty() ? std::string_view() : args.front();
  return shape_outcome(subcommand, start_git(working_folder, args), accepted_exit_codes);
}

}  // namespace vantrope::git
