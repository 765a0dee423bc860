#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/outcome.hpp"

namespace vantrope::git {

// The synchronous Git operations behind the page's commands. Each resolves the
// repository, tests the page's values and runs git; each blocks until git ends,
// so they only ever run on blocking workers.

// Repository test, then one run of `args` in the top-level folder.
GitOutcome fixed_list_operation(const std::string& repo, std::span<const std::string_view> args);

// Repository test, list and path tests, then one run of
// leading words + "--" + files in the top-level folder.
GitOutcome path_list_operation(const std::string& repo, const std::vector<std::string>& files,
                               std::span<const std::string_view> leading_words);

GitOutcome check_operation(const std::string& repo);
GitOutcome diff_operation(const std::string& repo, const std::string& file,
                          const std::string& mode);
GitOutcome commit_operation(const std::string& repo, const std::string& message);
GitOutcome switch_operation(const std::string& repo, const std::string& branch, bool create);

}  // namespace vantrope::git
