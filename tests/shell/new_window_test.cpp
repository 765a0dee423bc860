// New-window requests go to the application's handler and never make a
// window; link clicks are turned into opener requests; the opener hands
// addresses to the system's default handler.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "shell/opener.hpp"

namespace {

using nlohmann::json;
using shell_test::page;
using shell_test::PageServer;
using shell_test::run_page;
using shell_test::RunOptions;

// The addresses the stand-in browser has received so far, one per launch.
std::vector<std::string> browser_launches() {
  std::ifstream in(std::getenv("VANTROPE_TEST_MARKER"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Launches are asynchronous: wait until the stand-in has written count lines.
std::vector<std::string> wait_for_launches(std::size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto lines = browser_launches();
  while (lines.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = browser_launches();
  }
  return lines;
}

TEST(NewWindow, ScriptOpenedWindowsReachTheHandlerAndNoneAppears) {
  const std::vector<std::string> asked = {"https://example.org/a?b=1", "HTTPS://EXAMPLE.ORG/Path",
                                          "mailto:someone@example.org", "http://127.0.0.1:9/x"};
  PageServer server;
  server.add("/", page("const asked = " + json(asked).dump() + R"(;
    const got = asked.map(a => window.open(a));
    await new Promise(r => setTimeout(r, 300));
    await report({ nulls: got.every(w => w === null) });
  )"));
  RunOptions o;
  auto seen = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  o.on_new_window = [seen](const vantrope::url::Url& address) {
    seen->emplace_back(address.scheme, address.href());
    return vantrope::shell::NewWindowResponse::Deny;
  };
  auto r = run_page(server.origin() + "/", std::move(o));
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0]["nulls"], true);
  EXPECT_EQ(r.windows_when_done, 1u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"https", "https://example.org/a?b=1"},
      {"https", "https://example.org/Path"},
      {"mailto", "mailto:someone@example.org"},
      {"http", "http://127.0.0.1:9/x"}};
  EXPECT_EQ(*seen, want);
}

TEST(NewWindow, LinkClicksBecomeOpenerRequests) {
  // id, link attributes, how it is clicked, whether the interception takes it.
  struct Case {
    const char* id;
    const char* attributes;
    const char* click;  // JS MouseEvent init members
    bool intercepted;
  };
  const Case cases[] = {
      {"blank", R"(target="_blank" href="https://example.org/blank")", "", true},
      {"ctrl", R"(href="https://example.org/ctrl")", "ctrlKey: true", true},
      {"shift", R"(href="mailto:x@example.org")", "shiftKey: true", true},
      {"tel", R"(target="_blank" href="tel:+123")", "", true},
      {"inner", R"(target="_blank" href="http://example.org/inner"><b id="inner-b">b</b)", "",
       true},
      {"ftp", R"(target="_blank" href="ftp://example.org/f")", "", false},
      {"cancelled", R"(target="_blank" href="https://example.org/cancelled")", "", false},
  };
  std::string links;
  std::string clicks;
  for (const auto& c : cases) {
    links += std::string("<a id=\"") + c.id + "\" " + c.attributes + ">" + c.id + "</a>\n";
    std::string target = std::string(c.id) == "inner" ? "inner-b" : c.id;
    clicks +=
        "document.getElementById('" + target +
        "').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, " +
        c.click + " }));\n";
  }
  PageServer server;
  server.add("/", page(R"(
    document.getElementById('cancelled').addEventListener('click', e => e.preventDefault());
  )" + clicks + R"(
    await new Promise(r => setTimeout(r, 500));
    await report({ at: location.href });
  )",
                       links));
  RunOptions o;
  o.facilities.push_back(std::make_unique<vantrope::shell::Opener>());
  o.guard = [](std::string_view command, const vantrope::shell::CallSource&) {
    return !command.starts_with("plugin:opener|");
  };
  auto new_windows = std::make_shared<std::vector<std::string>>();
  o.on_new_window = [new_windows](const vantrope::url::Url& address) {
    new_windows->push_back(address.href());
    return vantrope::shell::NewWindowResponse::Deny;
  };
  auto r = run_page(server.origin() + "/", std::move(o));
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0]["at"], server.origin() + "/");  // no click navigated the page
  EXPECT_EQ(r.windows_when_done, 1u);
  std::size_t intercepted = 0;
  for (const auto& c : cases)
    intercepted += c.intercepted;
  std::size_t opener_calls = 0;
  for (const auto& g : r.guard_calls)
    opener_calls += g.command == "plugin:opener|open_url";
  EXPECT_EQ(opener_calls, intercepted);
  // What the interception let through went the engine's way, to the handler.
  EXPECT_EQ(*new_windows, (std::vector<std::string>{"ftp://example.org/f"}));
}

TEST(Opener, HandsAddressesToTheDefaultHandlerAsTheyAre) {
  const auto before = browser_launches().size();
  vantrope::shell::Opener opener;
  // Characters a command interpreter would act on must reach the handler untouched.
  const std::string tricky = "https://example.org/p?q=$(touch%20pwned);r=`id`&s='x'|y";
  ASSERT_EQ(opener.open_url(tricky), std::nullopt);
  auto lines = wait_for_launches(before + 1);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), tricky);
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  auto error = opener.open_url("vantrope-no-such-scheme:x");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
}

TEST(Opener, ANewWindowHandlerSendsTheAddressToTheBrowser) {
  const auto before = browser_launches().size();
  PageServer server;
  server.add("/", page(R"(
    window.open('https://example.org/from-page?x=1#frag');
    window.open('mailto:dropped@example.org');
    await report({ ok: true });
  )"));
  RunOptions o;
  o.facilities.push_back(std::make_unique<vantrope::shell::Opener>());
  auto app_slot = std::make_shared<std::optional<vantrope::shell::App>>();
  o.on_ready = [app_slot](vantrope::shell::App& app) { *app_slot = app; };
  o.on_new_window = [app_slot](const vantrope::url::Url& address) {
    if (address.scheme == "http" || address.scheme == "https") {
      (*app_slot)->facility<vantrope::shell::Opener>()->open_url(address.href());
    }
    return vantrope::shell::NewWindowResponse::Deny;
  };
  auto r = run_page(server.origin() + "/", std::move(o));
  app_slot->reset();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.windows_when_done, 1u);
  auto lines = wait_for_launches(before + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lines = browser_launches();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "https://example.org/from-page?x=1#frag");
}

}  // namespace
