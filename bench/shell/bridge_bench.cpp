// Page-to-native call costs of the shell's bridge, side by side with a bare
// WebKit reply handler in a minimal window of this program's own, in the
// same run (the machine is shared: only the ratios mean much).
//
//   tiny call     mean round trip of a built-in command vs the bare handler,
//                 after warm-up calls (2000, or the second argument)
//   5 and 50 MB   time until the page holds the whole text, vs the bare
//   answers       handler answering with a ready JS string; on the shell's
//                 side, the bytes the process allocated with operator new
//                 during the 50 MB call, the handler's own text included
//   gaps          longest requestAnimationFrame gap in the page and longest
//                 window-thread stall while 100 calls of 0.5 MB each and one
//                 50 MB call are in flight

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

// Bytes allocated with operator new in the whole process, to count the copies of an answer.
std::atomic<std::size_t> g_allocated{0};

// GCC takes the malloc and free below for a mismatch with new and delete once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocated.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using nlohmann::json;

constexpr int kTinyCalls = 1000;
constexpr std::size_t kBig = 50u << 20;

std::string big_text() {
  std::string s(kBig, 'x');
  for (std::size_t i = 0; i < s.size(); i += 64)
    s[i] = char(i / 64 % 32);  // controls and NULs
  return s;
}

// Longest gap between ticks of a 2 ms timer on the window thread.
struct StallMeter {
  gint64 last = 0;
  gint64 worst = 0;
  guint id = 0;
  void start() {
    last = g_get_monotonic_time();
    worst = 0;
    id = g_timeout_add(2, tick, this);
  }
  double stop_ms() {
    if (id)
      g_source_remove(id);
    id = 0;
    return double(worst) / 1000.0;
  }
  static gboolean tick(gpointer p) {
    auto* m = static_cast<StallMeter*>(p);
    gint64 now = g_get_monotonic_time();
    m->worst = std::max(m->worst, now - m->last);
    m->last = now;
    return G_SOURCE_CONTINUE;
  }
};

// One thread running jobs in turn.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (!job)
        return;
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

const char* kMeasureScript = R"JS(
async function measure(call, tinyName) {
  const out = {};
  // Warm up first: the tiny calls are measured as in a session that has made many calls.
  for (let i = 0; i < WARM_UP; i++) await call(tinyName);
  let t0 = performance.now();
  for (let i = 0; i < TINY; i++) await call(tinyName);
  out.tiny_ms = (performance.now() - t0) / TINY;
  t0 = performance.now();
  const five = await call('five');
  out.five_ms = performance.now() - t0;
  out.five_len = five.length;
  const allocated = await call('allocated');
  t0 = performance.now();
  const s = await call('big');
  out.big_ms = performance.now() - t0;
  out.big_len = s.length;
  out.big_allocated = await call('allocated') - allocated;
  // Frame gaps while many answers are in flight.
  let worst = 0, last = performance.now(), running = true;
  const frame = () => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  await new Promise(r => setTimeout(r, 100));
  worst = 0; last = performance.now();
  await report_start();
  const calls = [call('big')];
  for (let i = 0; i < 100; i++) calls.push(call('half'));
  const all = await Promise.all(calls);
  out.flight_len = all.reduce((n, x) => n + x.length, 0);
  running = false;
  out.raf_gap_ms = worst;
  return out;
}
)JS";

// ---- the bare reply handler in a minimal window --------------------------

struct Baseline {
  std::string big, half, five;
  json result;
  StallMeter stalls;
  double stall_ms = 0;
  GMainLoop* loop = nullptr;
};

gboolean baseline_call(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                       gpointer data) {
  auto* b = static_cast<Baseline*>(data);
  char* c = jsc_value_to_string(msg);
  std::string cmd = c;
  g_free(c);
  JSCContext* ctx = jsc_value_get_context(msg);
  JSCValue* v;
  if (cmd == "big" || cmd == "half" || cmd == "five") {
    const std::string& s = cmd == "big" ? b->big : cmd == "five" ? b->five : b->half;
    GBytes* bytes = g_bytes_new_static(s.data(), s.size());
    v = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
  } else if (cmd == "start") {
    b->stalls.start();
    v = jsc_value_new_null(ctx);
  } else if (cmd == "allocated") {
    v = jsc_value_new_number(ctx, double(g_allocated.load()));
  } else {
    v = jsc_value_new_string(ctx, "0.1.0");
  }
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

void baseline_report(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
  auto* b = static_cast<Baseline*>(data);
  char* s = jsc_value_to_json(webkit_javascript_result_get_js_value(r), 0);
  b->stall_ms = b->stalls.stop_ms();
  b->result = json::parse(s);
  g_free(s);
  g_main_loop_quit(b->loop);
}

json run_baseline(const std::string& url, const std::string& big, const std::string& half,
                  const std::string& five) {
  Baseline b{big, half, five, {}, {}, 0, g_main_loop_new(nullptr, FALSE)};
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "x", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::x", G_CALLBACK(baseline_call), &b);
  webkit_user_content_manager_register_script_message_handler(ucm, "report");
  g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(baseline_report), &b);
  WebKitWebContext* context = webkit_web_context_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, (url + "baseline").c_str());
  g_main_loop_run(b.loop);
  gtk_widget_destroy(window);
  g_object_unref(ucm);
  g_object_unref(context);
  g_main_loop_unref(b.loop);
  b.result["stall_ms"] = b.stall_ms;
  return b.result;
}

// ---- the shell ---------------------------------------------------------------

json run_shell(const std::string& url, const std::string& big, const std::string& half,
               const std::string& five) {
  auto stalls = std::make_shared<StallMeter>();
  auto stall_ms = std::make_shared<double>(0);
  // Answers come from one worker thread, as the program's commands answer from its workers: a
  // text of their own, as git's output is.
  Worker worker;
  shell_test::RunOptions o;
  o.handler = [&, stalls](vantrope::shell::Invoke& call) {
    if (call.command == "big" || call.command == "half" || call.command == "five") {
      const std::string& text = call.command == "big" ? big : call.command == "five" ? five : half;
      worker.post(
          [responder = std::make_shared<vantrope::shell::Responder>(std::move(call.responder)),
           &text] { responder->resolve_text(std::string(text)); });
      return true;
    }
    if (call.command == "start")
      return stalls->start(), call.responder.resolve("null"), true;
    if (call.command == "allocated")
      return call.responder.resolve(std::to_string(g_allocated.load())), true;
    return false;
  };
  o.timeout_ms = 300000;
  o.on_report = [stalls, stall_ms](vantrope::shell::App&, const json&) {
    *stall_ms = stalls->stop_ms();
  };
  auto r = shell_test::run_page(url + "shell", std::move(o));
  if (!r.done || r.reports.empty())
    return {{"error", "the shell page did not finish"}};
  json out = r.reports.front();
  out["stall_ms"] = *stall_ms;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int warm_up = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
  gtk_init(nullptr, nullptr);
  const std::string big = big_text();
  const std::string half = big.substr(0, kBig / 100);
  shell_test::PageServer server;
  const std::string tiny = "const TINY = " + std::to_string(kTinyCalls) +
                           ", WARM_UP = " + std::to_string(warm_up) + ";\n" + kMeasureScript;
  server.add("/baseline", "<!doctype html><script>" + tiny + R"JS(
    const h = window.webkit.messageHandlers.x;
    const report_start = () => h.postMessage('start');
    window.addEventListener('load', async () => {
      const out = await measure((c) => h.postMessage(c), 'tiny');
      window.webkit.messageHandlers.report.postMessage(out);
    });
  </script>)JS");
  server.add("/shell", shell_test::page(tiny + R"JS(
    const report_start = () => bridge.invoke('start', {});
    await report(await measure((c) => bridge.invoke(c, {}), 'plugin:app|version'));
  )JS"));
  const std::string url = server.origin() + "/";

  const std::string five = big.substr(0, kBig / 10);
  // Each measure's shell and bare figures, round by round.
  std::vector<std::pair<double, double>> tiny_ms, five_ms, big_ms, gap_ms, stall_ms;
  std::vector<double> allocated_mb;
  for (int i = 0; i < rounds; ++i) {
    // The side that goes first alternates, so neither always runs on a machine the other warmed.
    json base, shell;
    if (i % 2 == 0) {
      base = run_baseline(url, big, half, five);
      shell = run_shell(url, big, half, five);
    } else {
      shell = run_shell(url, big, half, five);
      base = run_baseline(url, big, half, five);
    }
    std::printf("round %d\n  bare handler: %s\n  shell:        %s\n", i + 1, base.dump().c_str(),
                shell.dump().c_str());
    if (shell.contains("error") || base.value("big_len", 0) != int(kBig) ||
        shell.value("big_len", 0) != int(kBig) || shell.value("five_len", 0) != int(five.size()))
      return 1;
    const auto both = [&](const char* key) {
      return std::pair{shell[key].get<double>(), base[key].get<double>()};
    };
    tiny_ms.push_back(both("tiny_ms"));
    five_ms.push_back(both("five_ms"));
    big_ms.push_back(both("big_ms"));
    gap_ms.push_back(both("raf_gap_ms"));
    stall_ms.push_back(both("stall_ms"));
    allocated_mb.push_back(shell["big_allocated"].get<double>() / 1e6);
  }
  const auto report = [](const char* name, const std::vector<std::pair<double, double>>& rounds) {
    std::vector<double> shell, bare, ratio;
    for (const auto& [s, b] : rounds) {
      shell.push_back(s);
      bare.push_back(b);
      ratio.push_back(s / b);
    }
    std::printf("  %-28s shell %9.3f  bare handler %9.3f  ratio %.2f\n", name, median(shell),
                median(bare), median(ratio));
  };
  std::printf("\nmedians of %d rounds (ms; ratio: median of the rounds' ratios)\n", rounds);
  report("tiny call", tiny_ms);
  report("5 MB answer", five_ms);
  report("50 MB answer", big_ms);
  report("longest frame gap in flight", gap_ms);
  report("longest window-thread stall", stall_ms);
  std::printf("  allocated during the 50 MB call: %.1f MB (the handler's own text: %.1f MB)\n",
              median(allocated_mb), double(kBig) / 1e6);
  return 0;
}
