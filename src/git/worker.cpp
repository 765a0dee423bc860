#include "git/worker.hpp"

namespace vantrope::git {

GitOutcome abnormal_ending(const tasks::JobError& error) {
  return GitOutcome::failure("git task failed: " + error.describe());
}

}  // namespace vantrope::git
