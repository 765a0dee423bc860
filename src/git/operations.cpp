#include "git/operations.hpp"

#include "git/runner.hpp"
#include "git/validate.hpp"

namespace vantrope::git {
namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> words, std::size_t extra) {
  std::vector<std::string> args;
  args.reserve(words.size() + extra);
  for (auto word : words)
    args.emplace_back(word);
  return args;
}

// `git diff --no-index` exits 1 both when the sides differ and when it cannot
// read one of them; only a real difference writes a diff. Answering the
// second case as an empty success would hide the error.
GitOutcome untracked_diff(const std::string& top_level, const std::string& file) {
  const std::string args[] = {"diff", "--no-index", "--", "/dev/null", file};
  process::Result run = start_git(top_level, args);
  if (run.status == process::Result::Status::exited && run.exit_code == 1 && run.out.empty())
    return failure_of(args[0], run);
  static constexpr int kAccepted[] = {0, 1};
  return shape_outcome(args[0], std::move(run), kAccepted);
}

}  // namespace

GitOutcome fixed_list_operation(const std::string& repo, std::span<const std::string_view> args) {
  GitOutcome top_level = resolve_repo(repo);
  if (!top_level.is_success())
    return top_level;
  return run_git(top_level.text(), to_strings(args, 0), {0});
}

GitOutcome path_list_operation(const std::string& repo, const std::vector<std::string>& files,
                               std::span<const std::string_view> leading_words) {
  GitOutcome top_level = resolve_repo(repo);
  if (!top_level.is_success())
    return top_level;
  if (auto refusal = check_files(files))
    return *refusal;
  std::vector<std::string> args = to_strings(leading_words, 1 + files.size());
  args.emplace_back("--");
  args.insert(args.end(), files.begin(), files.end());
  return run_git(top_level.text(), args, {0});
}

GitOutcome check_operation(const std::string& repo) {
  return resolve_repo(repo);
}

GitOutcome diff_operation(const std::string& repo, const std::string& file,
                          const std::string& mode) {
  GitOutcome top_level = resolve_repo(repo);
  if (!top_level.is_success())
    return top_level;
  if (auto refusal = check_path(file))
    return *refusal;
  const auto parsed = parse_mode(mode);
  if (!parsed)
    return mode_refusal();
  switch (*parsed) {
    case DiffMode::staged: {
      const std::string args[] = {"diff", "--cached", "--", file};
      return run_git(top_level.text(), args, {0});
    }
    case DiffMode::unstaged: {
      const std::string args[] = {"diff", "--", file};
      return run_git(top_level.text(), args, {0});
    }
    case DiffMode::untracked:
      if (auto refusal = check_not_beyond_link(top_level.text(), file))
        return *refusal;
      return untracked_diff(top_level.text(), file);
  }
  return mode_refusal();
}

GitOutcome commit_operation(const std::string& repo, const std::string& message) {
  if (auto refusal = check_message(message))
    return *refusal;
  GitOutcome top_level = resolve_repo(repo);
  if (!top_level.is_success())
    return top_level;
  const std::string args[] = {"commit", "-m", message};
  return run_git(top_level.text(), args, {0});
}

GitOutcome switch_operation(const std::string& repo, const std::string& branch, bool create) {
  GitOutcome top_level = resolve_repo(repo);
  if (!top_level.is_success())
    return top_level;
  if (auto refusal = check_branch(top_level.text(), branch))
    return *refusal;
  std::vector<std::string> args{"switch"};
  if (create)
    args.emplace_back("-c");
  args.push_back(branch);
  return run_git(top_level.text(), args, {0});
}

}  // namespace vantrope::git
