// Each fatal start-up path ends the process with status 101 and its own first
// line on standard error. The paths are reached through the start-up seams,
// in a child process per case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "lib/run.hpp"

namespace {

class FailingFacility : public vantrope::shell::Facility {
 public:
  std::string_view name() const override { return "failing"; }
  std::optional<std::string> start(vantrope::shell::App&, const nlohmann::json&) override {
    return "the failing facility refused to start";
  }
};

class FatalPaths : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A private runtime folder: no other instance of the program can be found
    // and handed over to, so each child really starts up.
    static std::string runtime = [] {
      char folder[] = "/tmp/vantrope-fatal-XXXXXX";
      return std::string(mkdtemp(folder));
    }();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // GTK's accessibility bridge warns on standard error when an earlier
    // process on the same display left a stale bus address behind; the
    // program's own report must stand first.
    setenv("NO_AT_BRIDGE", "1", 1);
  }
};

TEST_F(FatalPaths, StartupThreadCannotBeCreated) {
  vantrope::detail::StartupSeams seams;
  seams.startup_stack_size = SIZE_MAX / 2;
  EXPECT_EXIT(vantrope::detail::run_with(seams), testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

TEST_F(FatalPaths, ContextBuildFails) {
  vantrope::detail::StartupSeams seams;
  seams.build_context = []() -> vantrope::StartupContext {
    throw std::runtime_error("the record is broken");
  };
  EXPECT_EXIT(vantrope::detail::run_with(seams), testing::ExitedWithCode(101),
              "^failed to build the start-up context: the record is broken\n$");
}

TEST_F(FatalPaths, FacilityFailsWhileBuilding) {
  vantrope::detail::StartupSeams seams;
  seams.extend_builder = [](vantrope::shell::Builder& builder) {
    builder.facility(std::make_unique<FailingFacility>());
  };
  EXPECT_EXIT(vantrope::detail::run_with(seams), testing::ExitedWithCode(101),
              "^error while running Vantrope: [^\n]*the failing facility refused to start\n$");
}

TEST_F(FatalPaths, NoWindowInTheConfiguration) {
  vantrope::detail::StartupSeams seams;
  seams.build_context = [] {
    auto context = vantrope::build_context();
    context.config.windows.clear();
    return context;
  };
  EXPECT_EXIT(vantrope::detail::run_with(seams), testing::ExitedWithCode(101),
              "^Failed to setup app: error encountered during setup hook: no window in "
              "src/lib/config\\.cpp\n$");
}

}  // namespace
