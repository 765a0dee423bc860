#include "lib/access.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/config.hpp"
#include "shell/builtin_commands.hpp"

namespace {

using vantrope::AccessList;
using vantrope::BuildSettings;

const BuildSettings kRelease{"app.vantrope.test", "localhost", false};
const BuildSettings kDevelopment{"app.vantrope.test", "localhost", true};

vantrope::url::Url must_parse(const std::string& text) {
  auto u = vantrope::url::parse(text);
  if (!u)
    throw std::runtime_error("test URL does not parse: " + text);
  return *u;
}

TEST(Access, PermissionCatalogue) {
  const auto& catalogue = vantrope::permission_catalogue();
  ASSERT_EQ(catalogue.size(), 24u);
  std::set<std::string> identifiers;
  for (const auto& p : catalogue) {
    identifiers.insert(p.identifier);
    EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
  }
  EXPECT_EQ(identifiers.size(), 24u);
  for (const char* id :
       {"allow-git-remote-url", "deny-git-remote-url", "allow-git-status", "deny-git-unstage"}) {
    EXPECT_TRUE(identifiers.count(id)) << id;
  }
  for (const auto& p : catalogue) {
    if (p.identifier == "allow-git-remote-url") {
      EXPECT_EQ(p.allow, std::vector<std::string>{"git_remote_url"});
    }
    if (p.identifier == "deny-git-remote-url") {
      EXPECT_EQ(p.deny, std::vector<std::string>{"git_remote_url"});
    }
  }
}

TEST(Access, ListBuiltFromTheGrants) {
  const AccessList list = vantrope::build_access_list(vantrope::web_app_origin(kRelease));
  EXPECT_EQ(list.allowed().size(), 105u);
  EXPECT_TRUE(list.denied().empty());

  const std::vector<std::string> web_commands = {
      "git_status", "git_check",   "git_branches",      "git_remote_url", "git_diff",
      "git_stage",  "git_unstage", "git_discard",       "git_commit",     "git_pull",
      "git_push",   "git_switch",  "plugin:dialog|open"};
  for (const auto& name : web_commands) {
    SCOPED_TRACE(name);
    const auto it = list.allowed().find(name);
    ASSERT_NE(it, list.allowed().end());
    const auto& entries = it->second;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].is_local());
    ASSERT_FALSE(entries[1].is_local());
    using vantrope::urlpattern::Component;
    const auto& pattern = *entries[1].remote;
    EXPECT_EQ(pattern.component_pattern(Component::protocol), "https");
    EXPECT_EQ(pattern.component_pattern(Component::hostname), "app.vantrope.test");
    EXPECT_EQ(pattern.component_pattern(Component::port), "");
    EXPECT_EQ(pattern.component_pattern(Component::pathname), "/*");
    EXPECT_EQ(pattern.component_pattern(Component::search), "*");
    EXPECT_EQ(pattern.component_pattern(Component::hash), "*");
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1u);
      EXPECT_EQ(entry.windows[0].pattern(), "main");
      EXPECT_TRUE(entry.webviews.empty());
    }
  }
  for (std::string_view name : vantrope::shell::kDefaultBuiltinCommands) {
    SCOPED_TRACE(std::string(name));
    const auto it = list.allowed().find(name);
    ASSERT_NE(it, list.allowed().end());
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_TRUE(it->second[0].is_local());
  }
}

// Columns of the judging table, in order.
const std::vector<std::string> kCommands = {
    "git_status",              // a Git command
    "plugin:dialog|open",      // the open dialog
    "plugin:dialog|message",   // another dialog command
    "plugin:opener|open_url",  // the opener
    "plugin:deep-link|get_current",
    "plugin:window|title",      // a built-in state query
    "plugin:window|set_title",  // not in the default set
    "git_frobnicate",           // no such command
};

struct JudgeCase {
  bool dev_build;
  const char* page;
  const char* allowed;  // one digit per command of kCommands
};

// From window "main".
const JudgeCase kJudgeCases[] = {
    // Release: the front-end address is the web application's origin.
    {false, "https://app.vantrope.test/", "11000100"},
    {false, "https://app.vantrope.test/repos/x?tab=diff#L1", "11000100"},
    {false, "https://APP.vantrope.test:443/", "11000100"},
    {false, "vantrope-internal://localhost/index.html", "11000100"},
    {false, "http://localhost:3000/", "00000000"},
    {false, "http://app.vantrope.test/", "00000000"},
    {false, "https://app.vantrope.test:8443/", "00000000"},
    {false, "https://evil.test/", "00000000"},
    {false, "https://app.vantrope.test.evil.test/", "00000000"},
    {false, "about:blank", "00000000"},
    // Development: the development server is local, the web application remote.
    {true, "http://localhost:3000/", "11000100"},
    {true, "http://localhost:3000/settings?x#y", "11000100"},
    {true, "vantrope-internal://localhost/index.html", "11000100"},
    {true, "https://app.vantrope.test/", "11000000"},
    {true, "https://app.vantrope.test/auth/desktop/finish?ticket=t#x", "11000000"},
    {true, "http://app.vantrope.test/", "00000000"},
    {true, "https://app.vantrope.test:8443/", "00000000"},
    {true, "http://localhost:3001/", "00000000"},
    {true, "https://localhost:3000/", "00000000"},
    {true, "https://evil.test/", "00000000"},
};

TEST(Access, JudgesCalls) {
  const AccessList list = vantrope::build_access_list(vantrope::web_app_origin(kRelease));
  for (const auto& c : kJudgeCases) {
    const BuildSettings& settings = c.dev_build ? kDevelopment : kRelease;
    const vantrope::url::Url frontend = vantrope::active_frontend_url(settings);
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
      const bool expected = c.allowed[i] == '1';
      SCOPED_TRACE(std::string(c.dev_build ? "development" : "release") + ", page " + c.page +
                   ", command " + kCommands[i]);
      const auto page = vantrope::classify_page(must_parse(c.page), frontend);
      EXPECT_EQ(list.allows(kCommands[i], "main", "main", page), expected);
      // The shell's guard: the same decision from what the engine reports.
      EXPECT_EQ(vantrope::judge_call(list, frontend, kCommands[i], {"main", "main", c.page}),
                expected);
      // No other window gets anything, whatever its web view is called.
      for (const char* window : {"other", "Main", "main2", ""}) {
        EXPECT_FALSE(list.allows(kCommands[i], window, "main", page)) << window;
        EXPECT_FALSE(vantrope::judge_call(list, frontend, kCommands[i], {window, "main", c.page}))
            << window;
      }
    }
  }
}

// The pages that may offer downloads are exactly those that may call something, in window "main".
TEST(Access, JudgesDownloadPages) {
  const AccessList list = vantrope::build_access_list(vantrope::web_app_origin(kRelease));
  for (const auto& c : kJudgeCases) {
    const vantrope::url::Url frontend =
        vantrope::active_frontend_url(c.dev_build ? kDevelopment : kRelease);
    SCOPED_TRACE(std::string(c.dev_build ? "development" : "release") + ", page " + c.page);
    const bool admitted = std::string(c.allowed).find('1') != std::string::npos;
    EXPECT_EQ(vantrope::judge_download_page(list, frontend, {"main", "main", c.page}), admitted);
    EXPECT_FALSE(vantrope::judge_download_page(list, frontend, {"other", "other", c.page}));
    const auto guard = vantrope::make_download_guard(list, frontend);
    EXPECT_EQ(guard({"main", "main", c.page}), admitted);
  }
  const auto guard = vantrope::make_download_guard(list, vantrope::active_frontend_url(kRelease));
  for (const char* unreadable : {"", "not a url", "https://app.vantrope.test:99999/"})
    EXPECT_FALSE(guard({"main", "main", unreadable})) << unreadable;
}

TEST(Access, ClassifiesPages) {
  const vantrope::url::Url frontend = vantrope::active_frontend_url(kRelease);
  EXPECT_TRUE(
      vantrope::classify_page(must_parse("https://app.vantrope.test/a"), frontend).is_local());
  EXPECT_TRUE(vantrope::classify_page(must_parse("vantrope-internal://x/"), frontend).is_local());
  const auto remote = vantrope::classify_page(must_parse("https://evil.test/a?b"), frontend);
  ASSERT_FALSE(remote.is_local());
  ASSERT_NE(remote.url(), nullptr);
  EXPECT_EQ(remote.url()->href(), "https://evil.test/a?b");
  EXPECT_EQ(vantrope::PageOrigin::local().url(), nullptr);
}

TEST(Access, GuardRefusesPagesItCannotRead) {
  const AccessList list = vantrope::build_access_list(vantrope::web_app_origin(kRelease));
  const auto guard = vantrope::make_call_guard(list, vantrope::active_frontend_url(kRelease));
  EXPECT_TRUE(guard("git_status", {"main", "main", "https://app.vantrope.test/"}));
  EXPECT_FALSE(guard("git_status", {"main", "main", ""}));
  EXPECT_FALSE(guard("git_status", {"main", "main", "not a url"}));
  EXPECT_FALSE(guard("git_status", {"main", "main", "https://app.vantrope.test:99999/"}));
}

// A denial wins over any allowance for a page it fits, whatever the labels.
TEST(Access, DenialsOverrideAllowances) {
  vantrope::Grant allow;
  allow.windows = {"main"};
  allow.local = true;
  allow.remote_urls = {"https://app.vantrope.test/*"};
  allow.permissions = {"allow-git-push", "allow-git-pull"};
  vantrope::Grant deny;
  deny.windows = {"nobody"};
  deny.remote_urls = {"https://app.vantrope.test/*"};
  deny.permissions = {"deny-git-push"};
  const AccessList list = AccessList::build({allow, deny});
  ASSERT_EQ(list.denied().size(), 1u);

  const auto remote = vantrope::PageOrigin::remote(must_parse("https://app.vantrope.test/x"));
  const auto local = vantrope::PageOrigin::local();
  EXPECT_FALSE(list.allows("git_push", "main", "", remote));
  EXPECT_TRUE(list.allows("git_push", "main", "", local));  // the denial covers remote pages only
  EXPECT_TRUE(list.allows("git_pull", "main", "", remote));
}

TEST(Access, WebViewPatternsAlsoAdmit) {
  vantrope::Grant grant;
  grant.webviews = {"panel-*"};
  grant.local = true;
  grant.permissions = {"allow-git-status"};
  const AccessList list = AccessList::build({grant});
  const auto local = vantrope::PageOrigin::local();
  EXPECT_TRUE(list.allows("git_status", "any-window", "panel-1", local));
  EXPECT_FALSE(list.allows("git_status", "any-window", "sidebar", local));
}

TEST(Access, RefusesBadGrants) {
  vantrope::Grant unknown;
  unknown.windows = {"main"};
  unknown.local = true;
  unknown.permissions = {"allow-git-teleport"};
  EXPECT_THROW(AccessList::build({unknown}), std::invalid_argument);

  vantrope::Grant bad_glob;
  bad_glob.windows = {"main["};
  bad_glob.permissions = {"allow-git-status"};
  EXPECT_THROW(AccessList::build({bad_glob}), std::invalid_argument);

  vantrope::Grant bad_url;
  bad_url.windows = {"main"};
  bad_url.remote_urls = {"https://app.vantrope.test/:path"};
  bad_url.permissions = {"allow-git-status"};
  EXPECT_THROW(AccessList::build({bad_url}), std::invalid_argument);
}

}  // namespace
