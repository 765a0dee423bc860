#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "git/outcome.hpp"
#include "process/process.hpp"

namespace vantrope::git {

// Runs `git` once in `working_folder` with `args` (the first is the
// subcommand) and waits for it to end. An exit code in `accepted_exit_codes`
// gives git's whole standard output as the success text; anything else gives
// one message: git's trimmed standard error, or a generic one naming the
// subcommand. Blocks for as long as git runs: call it from a blocking worker.
GitOutcome run_git(const std::string& working_folder, std::span<const std::string> args,
                   std::span<const int> accepted_exit_codes);

inline GitOutcome run_git(const std::string& working_folder, std::span<const std::string> args,
                          std::initializer_list<int> accepted_exit_codes) {
  return run_git(working_folder, args, std::span<const int>(accepted_exit_codes));
}

// The two halves of run_git, for a caller that must look at the raw run before
// it is shaped (the no-index diff does).
process::Result start_git(const std::string& working_folder, std::span<const std::string> args);
GitOutcome shape_outcome(std::string_view subcommand, process::Result run,
                         std::span<const int> accepted_exit_codes);

// The failure for a run that ended without an accepted exit code: git's
// trimmed standard error, else "git <subcommand> failed (exit <code>)" (or, for
// a run ended by a signal, a message naming the signal).
GitOutcome failure_of(std::string_view subcommand, const process::Result& run);

}  // namespace vantrope::git
