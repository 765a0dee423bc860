// The process layer on its own, with the stand-in program run by its path.
#include "process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vantrope::process {
namespace {

const std::string kProgram = VANTROPE_FAKE_PROGRAM;

Result run_fake(std::vector<std::string> args, Options options = {}) {
  return run(kProgram, args, options);
}

TEST(Process, CapturesLargeOutputOnBothStreamsAtOnce) {
  constexpr std::size_t kSize = 100 * 1024 * 1024;
  const Result result = run_fake({"flood", std::to_string(kSize)});
  ASSERT_EQ(result.status, Result::Status::exited);
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.out.size(), kSize);
  ASSERT_EQ(result.err.size(), kSize);
  EXPECT_EQ(result.out.find_first_not_of("o\n"), std::string::npos);
  EXPECT_EQ(result.err.find_first_not_of("e\n"), std::string::npos);
  EXPECT_FALSE(result.output_abandoned);
}

TEST(Process, ReportsHowTheChildEnded) {
  Result exited = run_fake({"exit", "42", "out", "err"});
  EXPECT_EQ(exited.status, Result::Status::exited);
  EXPECT_EQ(exited.exit_code, 42);
  EXPECT_EQ(exited.out, "out");
  EXPECT_EQ(exited.err, "err");

  Result signalled = run_fake({"signal", std::to_string(SIGSEGV)});
  EXPECT_EQ(signalled.status, Result::Status::signalled);
  EXPECT_EQ(signalled.signal_number, SIGSEGV);
  EXPECT_EQ(signalled.signal_name, "SIGSEGV");

  for (const char* missing : {"/nonexistent/program", "/etc/passwd/program"}) {
    SCOPED_TRACE(missing);
    const Result not_started = run(missing, {}, {});
    EXPECT_EQ(not_started.status, Result::Status::not_started);
    EXPECT_TRUE(not_started.not_found);
    EXPECT_FALSE(not_started.start_error.empty());
  }
}

TEST(Process, StopsWaitingForOutputSoonAfterTheChildEnds) {
  Options options;
  options.drain_after_exit = std::chrono::milliseconds(100);
  const Result result = run_fake({"linger"}, options);
  ASSERT_EQ(result.status, Result::Status::exited);
  EXPECT_TRUE(result.output_abandoned);
  // What the child wrote before it ended is kept.
  const pid_t helper = std::stoi(result.out);
  ASSERT_GT(helper, 0);
  EXPECT_EQ(::kill(helper, SIGKILL), 0);
}

TEST(Process, OverridesReplaceInheritedValuesOnce) {
  ::setenv("VANTROPE_TEST_OVERRIDE", "inherited", 1);
  Options options;
  options.environment = {{"VANTROPE_TEST_OVERRIDE", "set"}, {"VANTROPE_TEST_NEW", "new"}};
  const Result result =
      run("/usr/bin/env", {}, options);  // the whole environment, one entry a line
  ::unsetenv("VANTROPE_TEST_OVERRIDE");
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("\nVANTROPE_TEST_OVERRIDE=set\n"), std::string::npos);
  EXPECT_EQ(result.out.find("VANTROPE_TEST_OVERRIDE=inherited"), std::string::npos);
  EXPECT_NE(result.out.find("VANTROPE_TEST_NEW=new\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrope::process
