#pragma once

// Helpers shared by the Git service tests: private folders, files, and a
// plain git run for setting up repositories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "git/outcome.hpp"
#include "process/process.hpp"
#include "support/temp_dir.hpp"

namespace vantrope::git {

// Readable outcomes in test failures.
inline void PrintTo(const GitOutcome& outcome, std::ostream* os) {
  *os << (outcome.is_success() ? "success " : "failure ")
      << ::testing::PrintToString(outcome.text());
}

}  // namespace vantrope::git

namespace vantrope::git::testing {

using test_support::TempDir;

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs git for set-up and inspection; a failure fails the test.
inline std::string git(const std::string& folder, std::initializer_list<std::string> args) {
  const std::vector<std::string> list(args);
  vantrope::process::Options options;
  options.working_folder = folder;
  const vantrope::process::Result run = vantrope::process::run("git", list, options);
  EXPECT_EQ(run.status, vantrope::process::Result::Status::exited) << run.start_error;
  EXPECT_EQ(run.exit_code, 0) << *args.begin() << ": " << run.err;
  return run.out;
}

// Keeps the user's and the system's git configuration out of the tests, and
// keeps git from finding a repository above the temporary folder.
inline void isolate_git_config() {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  const auto temp = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
  ::setenv("GIT_CEILING_DIRECTORIES", temp.c_str(), 1);
}

// A repository on branch "main" with an identity of its own.
inline void init_repo(const std::string& folder) {
  git(folder, {"init", "-q", "-b", "main"});
  git(folder, {"config", "user.name", "Test Person"});
  git(folder, {"config", "user.email", "test@example.invalid"});
}

}  // namespace vantrope::git::testing
