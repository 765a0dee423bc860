#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "support/helpers_windows.hpp"

namespace {

using vantrope::process::Result;
using vantrope_test::fake_git_folder;
using vantrope_test::ScopedEnvironment;
using vantrope_test::TemporaryFolder;
using vantrope_test::utf8;

// Every test finds the fake git.exe through PATH, unless it sets PATH itself.
class WindowsProcess : public ::testing::Test {
 protected:
  Result run_git(std::vector<std::string> args, vantrope::process::Options options = {}) {
    return vantrope::process::run("git", args, options);
  }

  ScopedEnvironment path_{L"PATH", fake_git_folder().wstring()};
};

std::vector<std::string> unframe(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::size_t size = std::stoul(std::string(text.substr(0, colon)));
    items.emplace_back(text.substr(colon + 1, size));
    text.remove_prefix(colon + 1 + size);
  }
  return items;
}

TEST_F(WindowsProcess, ArgumentsReachTheChildUnchangedByBothParsers) {
  const std::vector<std::string> hard = {
      "",
      "plain",
      "two words",
      " leading and trailing ",
      "tab\there",
      "line\nbreak\r\nand more",
      "quote\"inside",
      "\"",
      "\"\"",
      "\\",
      "trailing\\",
      "trailing two\\\\",
      "C:\\Program Files\\",
      "\\\"",
      "a\\\\\"b",
      "a\\b\\\\c",
      "\\\\server\\share",
      "%PATH% ^& | < > !x!",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "-c",
      "",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), hard.begin(), hard.end());
  const Result result = run_git(args);
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  ASSERT_EQ(result.exit_code, 0);
  const auto parses = unframe(result.out);
  ASSERT_EQ(parses.size(), 2u) << result.out;
  EXPECT_EQ(unframe(parses[0]), hard) << "C runtime's parse";
  EXPECT_EQ(unframe(parses[1]), hard) << "CommandLineToArgvW's parse";
}

TEST_F(WindowsProcess, ExitCodesAreSigned32Bit) {
  struct Case {
    std::vector<std::string> args;
    int expected;
  };
  const std::vector<Case> cases = {
      {{"exit", "0"}, 0},
      {{"exit", "1"}, 1},
      {{"exit", "256"}, 256},
      {{"exit", "2147483647"}, 2147483647},
      {{"exit", "2147483648"}, INT32_MIN},
      {{"exit", "0xC0000005"}, -1073741819},
      {{"exit", "0xFFFFFFFF"}, -1},
      {{"crash"}, -1073741819},  // an access violation, as the system ends the process
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result result = run_git(c.args);
    ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
    EXPECT_EQ(result.exit_code, c.expected);
  }
}

TEST_F(WindowsProcess, OutputComesBackByteForByte) {
  const Result plain = run_git({"write", "out\r\nline\n", " \r\n\t \n", "3"});
  ASSERT_EQ(plain.status, Result::Status::exited) << plain.start_error;
  EXPECT_EQ(plain.exit_code, 3);
  EXPECT_EQ(plain.out, "out\r\nline\n");
  EXPECT_EQ(plain.err, " \r\n\t \n");

  const Result invalid = run_git({"invalid-utf8", "1"});
  ASSERT_EQ(invalid.status, Result::Status::exited) << invalid.start_error;
  EXPECT_EQ(invalid.out, "ok \xff\xfe \xc3\x28 \xe2\x82 end");
  EXPECT_EQ(invalid.err, invalid.out);
}

TEST_F(WindowsProcess, BothPipesAreDrainedAtOnce) {
  constexpr std::size_t size = 10 * 1024 * 1024;
  const Result result = run_git({"flood", std::to_string(size)});
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.out.size(), size);
  ASSERT_EQ(result.err.size(), size);
  for (std::size_t i = 0; i < size; i += 4093) {
    ASSERT_EQ(result.out[i], static_cast<char>('a' + i % 26)) << "at " << i;
    ASSERT_EQ(result.err[i], static_cast<char>('a' + i % 26)) << "at " << i;
  }
  EXPECT_FALSE(result.output_abandoned);
}

TEST_F(WindowsProcess, EnvironmentOverridesReplaceInheritedValuesWhateverTheirCase) {
  ScopedEnvironment inherited_prompt(L"git_terminal_prompt", L"1");
  ScopedEnvironment kept(L"VANTROPE_TEST_KEPT", L"kept \xe9");
  vantrope::process::Options options;
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}};
  const Result result = run_git(
      {"env", "GIT_TERMINAL_PROMPT", "GCM_INTERACTIVE", "VANTROPE_TEST_KEPT", "PATH"}, options);
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  EXPECT_EQ(
      result.out,
      "GIT_TERMINAL_PROMPT=0\nGCM_INTERACTIVE=never\nVANTROPE_TEST_KEPT=kept \xc3\xa9\nPATH=" +
          utf8(fake_git_folder()) + "\n");
}

TEST_F(WindowsProcess, StandardInputIsEmpty) {
  const Result result = run_git({"stdin"});
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  EXPECT_EQ(result.out, "stdin 0");
}

TEST_F(WindowsProcess, RunsInTheWorkingFolder) {
  TemporaryFolder folder;
  const auto inner = folder.path() / "with space \xc3\xa9";
  std::filesystem::create_directories(inner);
  vantrope::process::Options options;
  options.working_folder = utf8(inner);
  const Result result = run_git({"cwd"}, options);
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(result.out), inner))
      << result.out;
}

TEST_F(WindowsProcess, MissingWorkingFolderIsAFailureToStartButNotNotFound) {
  TemporaryFolder folder;
  vantrope::process::Options options;
  options.working_folder = utf8(folder.path() / "missing");
  const Result result = run_git({"cwd"}, options);
  EXPECT_EQ(result.status, Result::Status::not_started);
  EXPECT_FALSE(result.not_found);
  EXPECT_FALSE(result.start_error.empty());
}

TEST_F(WindowsProcess, NulInsideAValueIsRefusedBeforeAnythingStarts) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    vantrope::process::Options options;
  };
  vantrope::process::Options nul_folder;
  nul_folder.working_folder = std::string("C:\\\0x", 4);
  vantrope::process::Options nul_environment;
  nul_environment.environment = {{"NAME", std::string("a\0b", 3)}};
  vantrope::process::Options equals_in_name;
  equals_in_name.environment = {{"A=B", "c"}};
  const std::vector<Case> cases = {
      {"argument", {"args", std::string("a\0b", 3)}, {}},
      {"working folder", {"cwd"}, nul_folder},
      {"environment value", {"env", "NAME"}, nul_environment},
      {"environment name", {"env", "A"}, equals_in_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = run_git(c.args, c.options);
    EXPECT_EQ(result.status, Result::Status::not_started);
    EXPECT_FALSE(result.not_found);
    EXPECT_FALSE(result.start_error.empty());
  }
}

// The search: program folder, system folder, Windows folder, absolute PATH folders; never the
// current or working folder, never a batch file.
TEST(WindowsProgramSearch, NotFoundWhenNoFolderHoldsGitExe) {
  TemporaryFolder folder;
  std::filesystem::copy_file(fake_git_folder() / "git.exe", folder.path() / "git.exe");
  std::filesystem::create_directories(folder.path() / "bin");
  std::filesystem::copy_file(fake_git_folder() / "git.exe", folder.path() / "bin" / "git.exe");
  // The working folder and the current folder both hold a git.exe, and so does a folder that
  // relative PATH entries would reach from there.
  const wchar_t* previous_current = nullptr;
  std::wstring saved_current(32768, L'\0');
  saved_current.resize(
      ::GetCurrentDirectoryW(static_cast<DWORD>(saved_current.size()), saved_current.data()));
  previous_current = saved_current.c_str();
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.path().c_str()));

  const std::vector<std::wstring> paths = {L"", L".", L".\\bin", L"bin", L";;", L"\\", L"\"\""};
  for (const auto& path : paths) {
    SCOPED_TRACE(utf8(std::filesystem::path(path)));
    ScopedEnvironment scoped(L"PATH", path);
    vantrope::process::Options options;
    options.working_folder = utf8(folder.path());
    const std::vector<std::string> args = {"exit", "0"};
    const Result result = vantrope::process::run("git", args, options);
    EXPECT_EQ(result.status, Result::Status::not_started);
    EXPECT_TRUE(result.not_found);
    EXPECT_FALSE(result.start_error.empty());
  }
  ::SetCurrentDirectoryW(previous_current);
}

TEST(WindowsProgramSearch, BatchFilesOnPathAreNeverRun) {
  TemporaryFolder folder;
  const auto marker = folder.path() / "ran.txt";
  for (const char* name : {"git.cmd", "git.bat", "git"}) {
    std::ofstream(folder.path() / name) << "@echo off\r\necho ran > \"" << utf8(marker) << "\"\r\n";
  }
  const std::vector<std::string> args = {"exit", "5"};

  {
    ScopedEnvironment scoped(L"PATH", folder.path().wstring());
    const Result alone = vantrope::process::run("git", args, {});
    EXPECT_EQ(alone.status, Result::Status::not_started);
    EXPECT_TRUE(alone.not_found);
  }
  {
    // Ahead of the real one on PATH, the batch files are passed over.
    ScopedEnvironment scoped(L"PATH", folder.path().wstring() + L";" + fake_git_folder().wstring());
    const Result found = vantrope::process::run("git", args, {});
    ASSERT_EQ(found.status, Result::Status::exited) << found.start_error;
    EXPECT_EQ(found.exit_code, 5);
  }
  {
    // Named outright, a batch file is refused rather than handed to cmd.exe.
    const Result named = vantrope::process::run(utf8(folder.path() / "git.cmd"), args, {});
    EXPECT_EQ(named.status, Result::Status::not_started);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(WindowsProgramSearch, QuotedPathEntriesAndExplicitPathsWork) {
  TemporaryFolder folder;
  const auto spaced = folder.path() / "Git; with space";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(fake_git_folder() / "git.exe", spaced / "git.exe");
  const std::vector<std::string> args = {"exit", "9"};
  {
    ScopedEnvironment scoped(L"PATH", L"C:\\missing;\"" + spaced.wstring() + L"\"");
    const Result result = vantrope::process::run("git", args, {});
    ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
    EXPECT_EQ(result.exit_code, 9);
  }
  {
    ScopedEnvironment scoped(L"PATH", L"");
    const Result result = vantrope::process::run(utf8(spaced / "git.exe"), args, {});
    ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
    EXPECT_EQ(result.exit_code, 9);
  }
}

// A helper that the child leaves running with its pipes open must not hold the run for good.
TEST_F(WindowsProcess, OutputHeldOpenAfterExitIsAbandonedAfterTheBound) {
  vantrope::process::Options options;
  options.drain_after_exit = std::chrono::milliseconds(200);
  const Result result = run_git({"leave-holder"}, options);
  ASSERT_EQ(result.status, Result::Status::exited) << result.start_error;
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_TRUE(result.output_abandoned);
  ASSERT_EQ(result.out.rfind("holder ", 0), 0u) << result.out;
  const DWORD holder = std::stoul(result.out.substr(7));
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, holder);
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 0);
  ::WaitForSingleObject(process, 10000);
  ::CloseHandle(process);
}

// Twenty runs at once: none may pick up another's pipe ends, or a short run would wait for the
// long one. The long run blocks until the test releases it, after every short run has answered.
TEST_F(WindowsProcess, ConcurrentRunsDoNotHoldEachOtherUp) {
  const std::wstring event_name =
      L"vantrope-test-release-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(release, nullptr);
  const std::string event_utf8 = utf8(std::filesystem::path(event_name));

  // A generous bound after exit: a loaded machine can be slow to close an ended child's pipes, but
  // a pipe end leaked into the long run stays open until after every short run has answered, so
  // a leak still shows as abandoned output.
  vantrope::process::Options options;
  options.drain_after_exit = std::chrono::seconds(30);
  auto long_run = std::async(std::launch::async, [&] {
    return run_git({"wait-event", event_utf8}, options);
  });
  std::vector<std::future<Result>> short_runs;
  for (int i = 0; i < 19; ++i) {
    short_runs.push_back(std::async(std::launch::async, [&, i] {
      return run_git({"write", "short " + std::to_string(i), "", "0"}, options);
    }));
  }
  bool all_answered = true;
  for (auto& run : short_runs) {
    // Only a guard against hanging the test run when the fault is back; no speed is measured.
    all_answered =
        all_answered && run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  }
  const bool long_still_running =
      long_run.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  ::SetEvent(release);
  ASSERT_TRUE(all_answered) << "a short run was held up";
  EXPECT_TRUE(long_still_running);
  for (int i = 0; i < 19; ++i) {
    const Result result = short_runs[static_cast<std::size_t>(i)].get();
    SCOPED_TRACE(i);
    EXPECT_EQ(result.status, Result::Status::exited) << result.start_error;
    EXPECT_EQ(result.out, "short " + std::to_string(i));
    EXPECT_FALSE(result.output_abandoned);
  }
  const Result released = long_run.get();
  EXPECT_EQ(released.out, "released");
  EXPECT_FALSE(released.output_abandoned);
  ::CloseHandle(release);
}

}  // namespace
