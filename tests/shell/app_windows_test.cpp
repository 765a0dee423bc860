// The Windows shell's application without a web view: the message loop, work posted from other
// threads, exit codes, the setup hook, and window creation where no WebView2 runtime is installed
// (wine has none).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace {

vantrope::shell::Config test_config() {
  vantrope::shell::Config config;
  config.identifier = "app.vantrope.shell-test";
  config.frontend_url = "https://app.example/";
  config.dev_url = "http://localhost:3000/";
  config.runtime_download_url = "https://download.example/webview2";
  return config;
}

vantrope::shell::App build(vantrope::shell::Builder builder = {}) {
  auto app = builder.args({"shell-test"}).build(test_config());
  EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
  return std::move(app).value();
}

TEST(ShellApp, WorkPostedFromOtherThreadsRunsOnTheWindowThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  const DWORD window_thread = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  int finished = 0;
  std::vector<std::thread> posters;

  vantrope::shell::Builder builder;
  builder.setup([&](vantrope::shell::App& app) -> std::optional<std::string> {
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, app, t] {
        for (int i = 0; i < kPerThread; ++i) {
          app.post([&, t, i] {
            if (GetCurrentThreadId() != window_thread)
              ++off_thread;
            seen[t].push_back(i);
          });
        }
        app.post([&, app] {
          if (++finished == kThreads)
            app.exit(7);
        });
      });
    }
    return std::nullopt;
  });
  auto app = build(std::move(builder));
  auto status = app.run();
  for (auto& poster : posters)
    poster.join();

  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value(), 7);
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(seen[t].size(), std::size_t(kPerThread));
    for (int i = 0; i < kPerThread; ++i)
      ASSERT_EQ(seen[t][i], i);
  }
}

TEST(ShellApp, ExitAskedForDuringSetupEndsRunAtOnce) {
  vantrope::shell::Builder builder;
  builder.setup([](vantrope::shell::App& app) -> std::optional<std::string> {
    app.exit(3);
    return std::nullopt;
  });
  auto app = build(std::move(builder));
  auto status = app.run();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value(), 3);
}

TEST(ShellApp, SetupHookFailureIsReportedAndNoLoopRuns) {
  vantrope::shell::Builder builder;
  builder.setup(
      [](vantrope::shell::App&) -> std::optional<std::string> { return "no window in x.json"; });
  auto app = build(std::move(builder));
  auto status = app.run();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "error encountered during setup hook: no window in x.json");
}

TEST(ShellApp, WindowCreationWithoutRuntimeFailsAndLeavesNoWindow) {
  auto app = build();
  vantrope::shell::WindowConfig window;
  window.title = "Vantrope";
  window.width = 1200;
  window.height = 800;
  auto made = app.create_window(window);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no WebView2 runtime is available to this user");
  EXPECT_TRUE(app.windows().empty());
  EXPECT_FALSE(app.window("main").has_value());
  // Nothing of ours is left on screen either.
  EXPECT_EQ(FindWindowW(L"VantropeShellWindow", nullptr), nullptr);
}

TEST(ShellApp, BrowsingDataLivesUnderLocalAppDataByIdentifier) {
  auto app = build();
  wchar_t local[MAX_PATH] = {};
  ASSERT_EQ(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) > 0, true);
  EXPECT_EQ(app.data_dir(), std::filesystem::path(local) / "app.vantrope.shell-test");
}

TEST(ShellApp, LaunchArgumentsDefaultToTheProcessOwnWithItsPathFirst) {
  auto app = vantrope::shell::Builder().build(test_config());
  ASSERT_TRUE(app.ok()) << app.error();
  const auto& args = app.value().args();
  ASSERT_FALSE(args.empty());
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(std::filesystem::path(std::filesystem::u8path(args.front())),
            std::filesystem::path(self));
}

}  // namespace
