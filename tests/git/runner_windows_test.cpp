// The shared Git runner on top of the Windows process layer, against the fake git.exe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/outcome.hpp"
#include "git/runner.hpp"
#include "support/helpers_windows.hpp"

namespace {

using vantrope::git::run_git;
using vantrope_test::fake_git_folder;
using vantrope_test::ScopedEnvironment;
using vantrope_test::TemporaryFolder;
using vantrope_test::utf8;

TEST(WindowsGitRunner, ShapesOutcomes) {
  ScopedEnvironment path(L"PATH", fake_git_folder().wstring());
  TemporaryFolder folder;
  const std::string here = utf8(folder.path());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> accepted;
    bool success;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"stdout kept whole", {"write", "line\r\n", "warning\n", "0"}, {0}, true, "line\r\n"},
      {"second accepted code", {"write", "diff\n", "", "1"}, {0, 1}, true, "diff\n"},
      {"stderr trimmed",
       {"write", "ignored", "\r\n\t fatal: bad\r\n \n", "128"},
       {0},
       false,
       "fatal: bad"},
      {"white space only on stderr",
       {"write", "ignored", " \r\n\t\n", "1"},
       {0},
       false,
       "git write failed (exit 1)"},
      {"NTSTATUS exit code",
       {"exit", "0xC0000005"},
       {0},
       false,
       "git exit failed (exit -1073741819)"},
      {"invalid UTF-8 replaced",
       {"invalid-utf8", "0"},
       {0},
       true,
       "ok \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd( \xef\xbf\xbd end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vantrope::git::GitOutcome outcome =
        run_git(here, c.args, std::span<const int>(c.accepted));
    EXPECT_EQ(outcome.is_success(), c.success);
    EXPECT_EQ(outcome.text(), c.text);
  }
}

TEST(WindowsGitRunner, MissingGitNamesTheDownload) {
  ScopedEnvironment path(L"PATH", L"");
  TemporaryFolder folder;
  const std::vector<std::string> args = {"rev-parse", "--show-toplevel"};
  const auto outcome = run_git(utf8(folder.path()), args, {0});
  EXPECT_FALSE(outcome.is_success());
  EXPECT_EQ(outcome.text(),
            "Git isn't installed on this computer (or isn't on PATH). Install it from " +
                std::string(VANTROPE_GIT_DOWNLOAD_URL) + ".");
}

TEST(WindowsGitRunner, OtherStartFailuresCarryTheSystemsText) {
  ScopedEnvironment path(L"PATH", fake_git_folder().wstring());
  TemporaryFolder folder;
  const std::vector<std::string> args = {"status"};
  const auto outcome = run_git(utf8(folder.path() / "missing"), args, {0});
  EXPECT_FALSE(outcome.is_success());
  const std::string prefix = "Couldn't run git: ";
  ASSERT_EQ(outcome.text().rfind(prefix, 0), 0u) << outcome.text();
  EXPECT_GT(outcome.text().size(), prefix.size());
}

}  // namespace
