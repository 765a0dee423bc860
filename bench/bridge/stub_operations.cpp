// Operations that answer at once, so the bench measures the bridge alone.
#include "git/operations.hpp"

namespace vantrope::git {

GitOutcome fixed_list_operation(const std::string& repo, std::span<const std::string_view>) {
  return GitOutcome::success(repo);
}

GitOutcome path_list_operation(const std::string& repo, const std::vector<std::string>&,
                               std::span<const std::string_view>) {
  return GitOutcome::success(repo);
}

GitOutcome check_operation(const std::string& repo) {
  return GitOutcome::success(repo);
}

GitOutcome diff_operation(const std::string& repo, const std::string&, const std::string&) {
  return GitOutcome::success(repo);
}

GitOutcome commit_operation(const std::string& repo, const std::string&) {
  return GitOutcome::success(repo);
}

GitOutcome switch_operation(const std::string& repo, const std::string&, bool) {
  return GitOutcome::success(repo);
}

}  // namespace vantrope::git
