#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/outcome.hpp"

// The tests every value from the page passes before it can reach a git command
// line. Each refusal is a failure GitOutcome carrying the message the page sees.
namespace vantrope::git {

// The working tree's top-level folder (success text) for `repo`, or the reason
// there is none: not absolute, not an existing folder, or git's own refusal.
GitOutcome resolve_repo(const std::string& repo);

// A path relative to the top-level folder that git cannot read as an option and
// that cannot leave the working tree.
std::optional<GitOutcome> check_path(std::string_view path);

// For a path that git reads from the working tree by itself, outside its index
// (the untracked diff): no folder on the way to it is a symbolic link, which
// could lead out of the tree (the paths git refuses to stage as "beyond a
// symbolic link"), and it is not itself a link to a folder. Give it only a
// path that passed check_path.
std::optional<GitOutcome> check_not_beyond_link(const std::string& top_level,
                                                std::string_view path);

// A non-empty list whose every entry passes check_path; the first refusal wins.
std::optional<GitOutcome> check_files(const std::vector<std::string>& files);

// A branch name git accepts that cannot be read as an option. Runs git in
// `top_level` unless the name is refused on sight.
std::optional<GitOutcome> check_branch(const std::string& top_level, const std::string& branch);

enum class DiffMode { staged, unstaged, untracked };

// Exactly one of "staged", "unstaged" and "untracked"; nothing else.
std::optional<DiffMode> parse_mode(std::string_view mode);
GitOutcome mode_refusal();

// A commit message with something besides white space in it.
std::optional<GitOutcome> check_message(std::string_view message);

}  // namespace vantrope::git
