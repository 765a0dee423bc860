// The call guard judges each call by the URL of the frame that made it, as
// the engine knows it, never by anything the page's script can write.

#include <gtest/gtest.h>

#include <set>

#include "harness.hpp"
#include "shell/dialog.hpp"
#include "shell/opener.hpp"

namespace {

using nlohmann::json;
using shell_test::page;
using shell_test::PageServer;
using shell_test::run_page;
using shell_test::RunOptions;

// Script of a frame on another origin: it calls as itself and then tries to
// pass for the top page, and posts its results to the parent.
const char* kForeignFrame = R"(<!doctype html><script>
(async () => {
  const bridge = window.__vantrope__;
  const settle = (p) => p.then(v => ({ ok: true, v }), e => ({ ok: false, v: e }));
  const out = {};
  out.plain = await settle(bridge.invoke('whoami', {}));
  // A fake origin in the page's own world.
  try { Object.defineProperty(window, 'origin', { get: () => TOP }); } catch (_) {}
  try { Object.defineProperty(document, 'URL', { get: () => TOP + '/' }); } catch (_) {}
  history.replaceState(null, '', '/pretend-top');
  out.spoofed = await settle(bridge.invoke('whoami', { origin: TOP, url: TOP + '/' }));
  // Calls posted to the native handler itself, claiming the top page's address: without the
  // key of a document, or with a key made up.
  const handler = window.webkit.messageHandlers.vantrope;
  const forge = (key) => handler.postMessage(key + '\n' + TOP + '/\nj"whoami"\n{}').then(
      v => ({ ok: true, v }), e => ({ ok: false, v: JSON.parse(e.message) }));
  out.forged = [await forge(''), await forge('0123456789abcdef0123456789abcdef')];
  parent.postMessage({ frame: 'foreign', out }, '*');
})();
</script>)";

TEST(Guard, EachFrameIsJudgedByItsOwnOrigin) {
  PageServer top;
  PageServer other;  // another port on loopback: another origin
  const std::string frame = std::string(kForeignFrame);
  other.add("/frame", "<script>const TOP = " + json(top.origin()).dump() + ";</script>" + frame);
  const std::string sandboxed_src = R"(<script>
    window.__vantrope__.invoke('whoami', {}).then(
      v => parent.postMessage({ frame: 'sandboxed', out: { ok: true, v } }, '*'),
      e => parent.postMessage({ frame: 'sandboxed', out: { ok: false, v: e } }, '*'));
  </script>)";
  top.add("/",
          page(R"(
    const frames = {};
    const both = new Promise((resolve) => {
      window.addEventListener('message', (e) => {
        if (e.data && e.data.frame) frames[e.data.frame] = e.data.out;
        if (frames.foreign && frames.sandboxed && frames.inherited) resolve();
      });
    });
    const own = await settle(bridge.invoke('whoami', {}));
    await both;
    await report({ own, frames });
  )",
               "<iframe src=\"" + other.origin() + "/frame\"></iframe>" +
                   "<iframe sandbox=\"allow-scripts\" srcdoc=\"" +
                   [&] {
                     std::string s;
                     for (char c : sandboxed_src)
                       s += c == '"' ? std::string("&quot;") : std::string(1, c);
                     return s;
                   }() +
                   "\"></iframe>" +
                   // Of the top page's origin without an address of its own.
                   "<iframe srcdoc=\"<script>window.__vantrope__.invoke('whoami', {}).then(" +
                   "v => parent.postMessage({ frame: 'inherited', out: v }, '*'))</script>\">" +
                   "</iframe>"));
  RunOptions o;
  const std::string allowed_prefix = top.origin() + "/";
  o.guard = [allowed_prefix](std::string_view, const vantrope::shell::CallSource& source) {
    return source.page_url.starts_with(allowed_prefix);
  };
  o.handler = [](vantrope::shell::Invoke& call) {
    if (call.command != "whoami")
      return false;
    call.responder.resolve("\"you may\"");
    return true;
  };
  auto r = run_page(top.origin() + "/", std::move(o));
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.reports.size(), 1u);
  const json& rep = r.reports[0];
  const json allowed = {{"ok", true}, {"v", "you may"}};
  const json refused = {{"ok", false}, {"v", "Command whoami not allowed by ACL"}};
  EXPECT_EQ(rep["own"], allowed);
  const json& foreign = rep["frames"]["foreign"];
  EXPECT_EQ(foreign["plain"], refused);
  EXPECT_EQ(foreign["spoofed"], refused);
  const json malformed = {{"ok", false}, {"v", "malformed call"}};
  EXPECT_EQ(foreign["forged"], json::array({malformed, malformed}));
  EXPECT_EQ(rep["frames"]["sandboxed"], refused);
  EXPECT_EQ(rep["frames"]["inherited"], "you may");

  // What the guard was shown: the top page's URL, the frame's real address on the other port
  // (where it moved within its origin too), and for the frame without an address its origin; the
  // opaque-origin frame and the forged calls never reached it.
  std::multiset<std::string> seen;
  for (const auto& c : r.guard_calls) {
    EXPECT_EQ(c.command, "whoami");
    EXPECT_EQ(c.source.window_label, "main");
    seen.insert(c.source.page_url);
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{top.origin() + "/", top.origin() + "/",
                                              other.origin() + "/frame",
                                              other.origin() + "/pretend-top"}))
      << json(seen).dump();
}

TEST(Guard, ARefusedCallReachesNoHandler) {
  PageServer server;
  server.add("/", page(R"(
    const names = ['git_status', 'plugin:app|name', 'plugin:dialog|message', 'plugin:opener|open_url'];
    const out = [];
    for (const n of names) out.push(await settle(bridge.invoke(n, { url: 'https://example.org/' })));
    await report(out);
  )"));
  RunOptions o;
  o.guard = [](std::string_view, const vantrope::shell::CallSource&) { return false; };
  int handled = 0;
  o.handler = [&handled](vantrope::shell::Invoke&) { return ++handled, false; };
  o.facilities.push_back(std::make_unique<vantrope::shell::Opener>());
  o.facilities.push_back(std::make_unique<vantrope::shell::Dialog>());
  auto r = run_page(server.origin() + "/", std::move(o));
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.reports.size(), 1u);
  const std::vector<std::string> names = {"git_status", "plugin:app|name", "plugin:dialog|message",
                                          "plugin:opener|open_url"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(r.reports[0][i],
              (json{{"ok", false}, {"v", "Command " + names[i] + " not allowed by ACL"}}));
  }
  EXPECT_EQ(handled, 0);
}

}  // namespace
