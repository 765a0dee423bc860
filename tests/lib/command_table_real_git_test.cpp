// The bridge in front of the real Git service, against real git.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "lib/command_table_harness.hpp"

namespace {

namespace fs = std::filesystem;
using bridge_testing::Answer;
using bridge_testing::call;
using bridge_testing::wait;
using nlohmann::json;

// Standard output of a shell command, NULs and all.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      out.append(buffer, n);
    }
    pclose(pipe);
  }
  return out;
}

class RealGit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("git --version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "git is not installed";
    }
    std::string name = (fs::temp_directory_path() / "vantrope-bridge-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    repo_ = fs::canonical(name);
    write("tracked.txt", "one\n");
    ASSERT_EQ(in_repo("git init -q && git config user.email dev@example.test && "
                      "git config user.name Dev && git add tracked.txt && git commit -qm first"),
              0);
    // A modified file, a staged one, and untracked ones in a sub-folder.
    write("tracked.txt", "one\ntwo\n");
    write("staged.txt", "staged\n");
    ASSERT_EQ(in_repo("git add staged.txt"), 0);
    fs::create_directories(repo_ / "new dir");
    write("new dir/untracked file.txt", "x");
    write("ünïcode.txt", "y");
  }

  void TearDown() override {
    if (!repo_.empty()) {
      fs::remove_all(repo_);
    }
  }

  void write(const std::string& path, const std::string& content) {
    std::ofstream(repo_ / path) << content;
  }

  int in_repo(const std::string& command) {
    return std::system(("cd '" + repo_.string() + "' && " + command).c_str());
  }

  Answer answer(const std::string& name, json args) {
    auto pending = call(handler_, name, std::move(args));
    return wait(pending);
  }

  fs::path repo_;
  vantrope::tasks::Runtime runtime_;
  vantrope::shell::InvokeHandler handler_ = vantrope::command_table(runtime_);
};

TEST_F(RealGit, StatusArrivesWholeWithItsNuls) {
  const std::string expected = output_of("cd '" + repo_.string() +
                                         "' && git status --porcelain=v2 --branch -z "
                                         "--untracked-files=all");
  ASSERT_NE(expected.find('\0'), std::string::npos);

  const Answer got = answer("git_status", {{"repo", repo_.string()}});
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(got.json.find('\0'), std::string::npos) << "NULs must travel escaped";
  EXPECT_EQ(got.text(), expected);
}

TEST_F(RealGit, CheckAnswersTheTopLevelFolder) {
  fs::create_directories(repo_ / "sub");
  const Answer got = answer("git_check", {{"repo", (repo_ / "sub").string()}});
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(got.text(), repo_.string());
}

// The Git service's own refusals reach the page unchanged, as error strings.
TEST_F(RealGit, ServiceRefusalsPassThroughUnchanged) {
  const std::string repo = repo_.string();
  struct Case {
    const char* name;
    json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"git_check", {{"repo", ""}}, "repo must be an absolute path"},
      {"git_status", {{"repo", repo + "/missing"}}, "repo folder not found"},
      {"git_stage", {{"repo", repo}, {"files", json::array()}}, "files must be a non-empty list"},
      {"git_discard",
       {{"repo", repo}, {"files", {"tracked.txt", "a/../../x", "-n"}}},
       "refused path: a/../../x"},
      {"git_commit", {{"repo", "relative"}, {"message", " \n "}}, "message is empty"},
      {"git_diff",
       {{"repo", repo}, {"file", "tracked.txt"}, {"mode", "Staged"}},
       "mode must be staged, unstaged or untracked"},
      {"git_switch",
       {{"repo", repo}, {"branch", "a..b"}, {"create", true}},
       "refused branch: a..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const Answer got = answer(c.name, c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.message);
  }
  // Nothing was discarded.
  EXPECT_EQ(output_of("cat '" + repo + "/tracked.txt'"), "one\ntwo\n");
}

// A NUL in a value arrives from the page's JSON whole and is refused: git
// would have been given only the text before it.
TEST_F(RealGit, ValuesHoldingNulAreRefused) {
  using namespace std::string_literals;
  const std::string repo = repo_.string();
  const auto in_repo_output = [&](const std::string& command) {
    return output_of("cd '" + repo + "' && " + command);
  };
  const std::string status_before = in_repo_output("git status --porcelain");
  const std::string branches_before = in_repo_output("git branch --format='%(refname:short)'");
  struct Case {
    const char* name;
    json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"git_status", {{"repo", repo + "\0/x"s}}, "repo must not contain a NUL character"},
      {"git_stage", {{"repo", repo}, {"files", {"..\0x"s}}}, "refused path: ..\0x"s},
      {"git_discard",
       {{"repo", repo}, {"files", {"tracked.txt\0x"s}}},
       "refused path: tracked.txt\0x"s},
      {"git_diff",
       {{"repo", repo}, {"file", "tracked.txt\0x"s}, {"mode", "unstaged"}},
       "refused path: tracked.txt\0x"s},
      {"git_commit",
       {{"repo", repo}, {"message", "first\0second"s}},
       "message must not contain a NUL character"},
      {"git_switch",
       {{"repo", repo}, {"branch", "newb\0--orphan"s}, {"create", true}},
       "refused branch: newb\0--orphan"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const Answer got = answer(c.name, c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.message);
  }
  EXPECT_EQ(in_repo_output("git status --porcelain"), status_before);
  EXPECT_EQ(in_repo_output("git branch --format='%(refname:short)'"), branches_before);
  EXPECT_EQ(in_repo_output("git log --format=%s"), "first\n");
}

}  // namespace
