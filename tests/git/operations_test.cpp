// The Git operations against the real git, in repositories made here.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "git/operations.hpp"
#include "support.hpp"

namespace vantrope::git {
namespace {

using testing::git;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kStatus[] = {"status", "--porcelain=v2", "--branch", "-z",
                                        "--untracked-files=all"};
constexpr std::string_view kBranches[] = {"branch", "--format=%(refname:short)"};
constexpr std::string_view kRemoteUrl[] = {"remote", "get-url", "origin"};
constexpr std::string_view kPull[] = {"pull", "--ff-only"};
constexpr std::string_view kPush[] = {"push", "-u", "origin", "HEAD"};
constexpr std::string_view kStage[] = {"add"};
constexpr std::string_view kUnstage[] = {"restore", "--staged"};
constexpr std::string_view kDiscard[] = {"restore"};

class Operations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::isolate_git_config(); }

  void SetUp() override {
    testing::init_repo(repo.str());
    write_file(repo / "tracked.txt", "one\n");
    git(repo.str(), {"add", "tracked.txt"});
    git(repo.str(), {"commit", "-q", "-m", "first"});
  }

  // Porcelain v1 status, one entry per line, for checking what changed.
  std::string short_status() { return git(repo.str(), {"status", "--porcelain"}); }

  TempDir repo;
};

TEST_F(Operations, CheckGivesTheTopLevelFromAnywhereInTheTree) {
  write_file(repo / "sub/deeper/file", "x");
  EXPECT_EQ(check_operation(repo.str()), GitOutcome::success(repo.str()));
  EXPECT_EQ(check_operation(repo / "sub/deeper"), GitOutcome::success(repo.str()));
}

TEST_F(Operations, RepositoryRefusals) {
  TempDir outside;
  write_file(outside / "file.txt", "x");
  EXPECT_EQ(check_operation("projects/app"), GitOutcome::failure("repo must be an absolute path"));
  EXPECT_EQ(check_operation(""), GitOutcome::failure("repo must be an absolute path"));
  EXPECT_EQ(check_operation(outside / "file.txt"), GitOutcome::failure("repo folder not found"));
  EXPECT_EQ(check_operation(outside / "missing"), GitOutcome::failure("repo folder not found"));

  const GitOutcome not_a_tree = check_operation(outside.str());
  EXPECT_FALSE(not_a_tree.is_success());
  EXPECT_TRUE(not_a_tree.text().starts_with("fatal: not a git repository")) << not_a_tree.text();
  EXPECT_FALSE(not_a_tree.text().ends_with("\n"));
}

TEST_F(Operations, FixedListsReturnGitsOutputUntouched) {
  write_file(repo / "b c.txt", "new\n");
  write_file(repo / "dir/d.txt", "new\n");
  const GitOutcome status = fixed_list_operation(repo.str(), kStatus);
  ASSERT_TRUE(status.is_success()) << status.text();
  EXPECT_TRUE(status.text().starts_with("# branch.oid ")) << status.text();
  EXPECT_TRUE(status.text().ends_with(std::string("? b c.txt\0? dir/d.txt\0", 22)));

  git(repo.str(), {"branch", "feature"});
  EXPECT_EQ(fixed_list_operation(repo.str(), kBranches), GitOutcome::success("feature\nmain\n"));

  git(repo.str(), {"remote", "add", "origin", "https://example.invalid/team/app.git"});
  EXPECT_EQ(fixed_list_operation(repo / "dir", kRemoteUrl),
            GitOutcome::success("https://example.invalid/team/app.git\n"));
}

TEST_F(Operations, DiffModes) {
  write_file(repo / "tracked.txt", "one\ntwo\n");
  const GitOutcome unstaged = diff_operation(repo.str(), "tracked.txt", "unstaged");
  ASSERT_TRUE(unstaged.is_success()) << unstaged.text();
  EXPECT_NE(unstaged.text().find("\n+two\n"), std::string::npos) << unstaged.text();

  EXPECT_EQ(diff_operation(repo.str(), "tracked.txt", "staged"), GitOutcome::success(""));
  git(repo.str(), {"add", "tracked.txt"});
  const GitOutcome staged = diff_operation(repo.str(), "tracked.txt", "staged");
  EXPECT_NE(staged.text().find("\n+two\n"), std::string::npos) << staged.text();
  EXPECT_EQ(diff_operation(repo.str(), "tracked.txt", "unstaged"), GitOutcome::success(""));

  // git exits 1 for a difference in no-index mode.
  write_file(repo / "sub/new.txt", "hello\n");
  const GitOutcome untracked = diff_operation(repo / "sub", "sub/new.txt", "untracked");
  ASSERT_TRUE(untracked.is_success()) << untracked.text();
  EXPECT_NE(untracked.text().find("+++ b/sub/new.txt\n"), std::string::npos) << untracked.text();
  EXPECT_TRUE(untracked.text().ends_with("+hello\n"));
}

TEST_F(Operations, UntrackedDiffThatCannotReadTheFileFails) {
  // git exits 1 here too, but with an error and no diff.
  std::filesystem::create_directory(repo.path() / "folder");
  for (const char* file : {"missing.txt", "folder"}) {
    SCOPED_TRACE(file);
    const GitOutcome diff = diff_operation(repo.str(), file, "untracked");
    EXPECT_FALSE(diff.is_success());
    EXPECT_TRUE(diff.text().starts_with("error: Could not access '")) << diff.text();
  }
}

TEST_F(Operations, DiffTestsRunInOrder) {
  EXPECT_EQ(diff_operation("relative", "../x", "bad"),
            GitOutcome::failure("repo must be an absolute path"));
  EXPECT_EQ(diff_operation(repo.str(), "../x", "bad"), GitOutcome::failure("refused path: ../x"));
  for (const char* mode : {"Staged", "staged ", ""}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(diff_operation(repo.str(), "tracked.txt", mode),
              GitOutcome::failure("mode must be staged, unstaged or untracked"));
  }
}

TEST_F(Operations, StageUnstageDiscardTheWholeTreeWithDot) {
  write_file(repo / "tracked.txt", "changed\n");
  write_file(repo / "dir/new.txt", "new\n");
  ASSERT_TRUE(path_list_operation(repo / "dir", {"."}, kStage).is_success());
  EXPECT_EQ(short_status(), "A  dir/new.txt\nM  tracked.txt\n");

  ASSERT_TRUE(path_list_operation(repo.str(), {".", "tracked.txt"}, kUnstage).is_success());
  EXPECT_EQ(short_status(), " M tracked.txt\n?? dir/\n");

  ASSERT_TRUE(path_list_operation(repo.str(), {"."}, kDiscard).is_success());
  EXPECT_EQ(read_file(repo / "tracked.txt"), "one\n");
  EXPECT_EQ(short_status(), "?? dir/\n");
}

TEST_F(Operations, PathListRefusalsChangeNothing) {
  write_file(repo / "a.txt", "a\n");
  const std::vector<std::string> files = {"a.txt", "x/../a.txt", "-A"};
  for (auto words :
       {std::span<const std::string_view>(kStage), std::span<const std::string_view>(kUnstage),
        std::span<const std::string_view>(kDiscard)}) {
    SCOPED_TRACE(words.front());
    EXPECT_EQ(path_list_operation(repo.str(), files, words),
              GitOutcome::failure("refused path: x/../a.txt"));
    EXPECT_EQ(path_list_operation(repo.str(), {}, words),
              GitOutcome::failure("files must be a non-empty list"));
    EXPECT_EQ(path_list_operation("rel", {}, words),
              GitOutcome::failure("repo must be an absolute path"));
  }
  EXPECT_EQ(short_status(), "?? a.txt\n");
  // A failure of git itself comes back as git's explanation.
  const GitOutcome unknown = path_list_operation(repo.str(), {"nowhere.txt"}, kStage);
  EXPECT_FALSE(unknown.is_success());
  EXPECT_NE(unknown.text().find("nowhere.txt"), std::string::npos) << unknown.text();
}

TEST_F(Operations, CommitTakesTheMessageAsOneArgument) {
  const std::string message = "Fix \"quoted\" thing\n\n  body with 'quotes' and -m --amend\n";
  write_file(repo / "tracked.txt", "two\n");
  git(repo.str(), {"add", "tracked.txt"});
  const GitOutcome commit = commit_operation(repo.str(), message);
  ASSERT_TRUE(commit.is_success()) << commit.text();
  EXPECT_NE(commit.text().find("Fix \"quoted\" thing"), std::string::npos) << commit.text();
  // git strips the message's trailing blank lines itself.
  EXPECT_EQ(git(repo.str(), {"log", "-1", "--format=%B"}),
            "Fix \"quoted\" thing\n\n  body with 'quotes' and -m --amend\n\n");
}

TEST_F(Operations, CommitFailures) {
  // Nothing staged: git explains itself on standard output only.
  EXPECT_EQ(commit_operation(repo.str(), "nothing"),
            GitOutcome::failure("git commit failed (exit 1)"));
  EXPECT_EQ(commit_operation("relative", " \n\t"), GitOutcome::failure("message is empty"));
  EXPECT_EQ(commit_operation("relative", "msg"),
            GitOutcome::failure("repo must be an absolute path"));
}

TEST_F(Operations, SwitchCreatesAndChangesBranches) {
  ASSERT_TRUE(switch_operation(repo.str(), "feature/x", true).is_success());
  EXPECT_EQ(git(repo.str(), {"branch", "--show-current"}), "feature/x\n");
  ASSERT_TRUE(switch_operation(repo.str(), "main", false).is_success());
  EXPECT_EQ(git(repo.str(), {"branch", "--show-current"}), "main\n");

  const GitOutcome exists = switch_operation(repo.str(), "feature/x", true);
  EXPECT_FALSE(exists.is_success());
  EXPECT_NE(exists.text().find("already exists"), std::string::npos) << exists.text();
}

TEST_F(Operations, SwitchRefusesBadBranchNamesBeforeSwitching) {
  for (const char* name : {"", "-c", "--orphan", "a..b", "bad name", "x~1", "end."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(switch_operation(repo.str(), name, true),
              GitOutcome::failure(std::string("refused branch: ") + name));
  }
  EXPECT_EQ(git(repo.str(), {"branch", "--format=%(refname:short)"}), "main\n");
}

TEST_F(Operations, PushAndPullThroughALocalOrigin) {
  const GitOutcome no_origin = fixed_list_operation(repo.str(), kPush);
  EXPECT_FALSE(no_origin.is_success());
  EXPECT_NE(no_origin.text().find("origin"), std::string::npos) << no_origin.text();

  TempDir origin;
  git(origin.str(), {"init", "-q", "--bare", "-b", "main"});
  git(repo.str(), {"remote", "add", "origin", origin.str()});
  const GitOutcome push = fixed_list_operation(repo.str(), kPush);
  ASSERT_TRUE(push.is_success()) << push.text();
  EXPECT_EQ(git(origin.str(), {"log", "-1", "--format=%s", "main"}), "first\n");

  // Someone else pushes a commit; pull fast-forwards to it.
  TempDir other;
  git(other.str(), {"clone", "-q", origin.str(), "."});
  git(other.str(), {"config", "user.name", "Other"});
  git(other.str(), {"config", "user.email", "other@example.invalid"});
  write_file(other / "tracked.txt", "from other\n");
  git(other.str(), {"commit", "-q", "-am", "second"});
  git(other.str(), {"push", "-q", "origin", "main"});

  const GitOutcome pull = fixed_list_operation(repo.str(), kPull);
  ASSERT_TRUE(pull.is_success()) << pull.text();
  EXPECT_EQ(read_file(repo / "tracked.txt"), "from other\n");
}

TEST_F(Operations, ConcurrentRequestsOnOneRepository) {
  std::array<GitOutcome, 8> outcomes{GitOutcome::failure("unset"), GitOutcome::failure("unset"),
                                     GitOutcome::failure("unset"), GitOutcome::failure("unset"),
                                     GitOutcome::failure("unset"), GitOutcome::failure("unset"),
                                     GitOutcome::failure("unset"), GitOutcome::failure("unset")};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    threads.emplace_back([&, i] { outcomes[i] = fixed_list_operation(repo.str(), kBranches); });
  }
  for (auto& thread : threads)
    thread.join();
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome, GitOutcome::success("main\n"));
  }
}

}  // namespace
}  // namespace vantrope::git
