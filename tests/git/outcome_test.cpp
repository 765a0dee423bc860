// Shaping a finished run into an outcome, for endings this platform cannot
// produce on request (Windows exit statuses of 2^31 and more arrive negative).
#include <gtest/gtest.h>

#include <string>

#include "git/runner.hpp"

namespace vantrope::git {
namespace {

vantrope::process::Result exited(int code, std::string out = "", std::string err = "") {
  vantrope::process::Result run;
  run.status = vantrope::process::Result::Status::exited;
  run.exit_code = code;
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

TEST(ShapeOutcome, EndingsWithoutStandardError) {
  constexpr int kZero[] = {0};
  vantrope::process::Result signalled;
  signalled.status = vantrope::process::Result::Status::signalled;
  signalled.signal_number = 9;
  signalled.signal_name = "SIGKILL";
  signalled.out = "partial";
  constexpr int kAnything[] = {0, 9, 137};
  EXPECT_EQ(shape_outcome("fetch", signalled, kAnything),
            GitOutcome::failure("git fetch was ended by signal SIGKILL"));

  EXPECT_EQ(shape_outcome("status", exited(-1073741819), kZero),
            GitOutcome::failure("git status failed (exit -1073741819)"));
  constexpr int kNegative[] = {0, -2};
  EXPECT_EQ(shape_outcome("status", exited(-2, "ok"), kNegative), GitOutcome::success("ok"));

  vantrope::process::Result refused;
  refused.start_error = "Permission denied";
  EXPECT_EQ(shape_outcome("status", refused, kZero),
            GitOutcome::failure("Couldn't run git: Permission denied"));
  refused.not_found = true;
  EXPECT_EQ(shape_outcome("status", refused, kZero),
            GitOutcome::failure("Git isn't installed on this computer (or isn't on PATH). "
                                "Install it from " VANTROPE_GIT_DOWNLOAD_URL "."));
}

}  // namespace
}  // namespace vantrope::git
