#include "harness.hpp"

#include <webkit2/webkit2.h>

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace shell_test {

PageServer::PageServer() {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, &PageServer::serve, this, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    g_error("test server: %s", error->message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = unsigned(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void PageServer::add(std::string path, std::string body, std::string type,
                     std::map<std::string, std::string> headers, unsigned status) {
  pages_[std::move(path)] = {std::move(body), std::move(type), std::move(headers), status};
}

std::string PageServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void PageServer::serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer self) {
  auto* s = static_cast<PageServer*>(self);
  auto it = s->pages_.find(path);
  if (it == s->pages_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  const Page& page = it->second;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : page.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(msg, page.status, nullptr);
  soup_server_message_set_response(msg, page.type.c_str(), SOUP_MEMORY_COPY, page.body.data(),
                                   page.body.size());
}

GtkWindow* shell_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    GtkWidget* child = GTK_IS_BIN(it->data) ? gtk_bin_get_child(GTK_BIN(it->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child))
      found = GTK_WINDOW(it->data);
  }
  g_list_free(all);
  return found;
}

GtkFileChooser* visible_file_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = all; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER(w->data);
    }
  }
  g_list_free(all);
  return found;
}

vantrope::shell::Config test_config(const std::string& origin) {
  vantrope::shell::Config c;
  c.product_name = "Shell Test";
  c.version = "1.2.3";
  c.identifier = "app.vantrope.shelltest";
  c.frontend_url = origin + "/";
  c.dev_url = origin + "/";
  return c;
}

std::string page(const std::string& body_script, const std::string& extra_html) {
  return R"(<!doctype html><html><head><meta charset="utf-8"></head><body>)" + extra_html +
         R"(<script>
const bridge = window.__vantrope__;
function report(value) { return bridge.invoke('test_report', { value }); }
function done() { return bridge.invoke('test_done', {}); }
function settle(p) { return p.then(v => ({ ok: true, v }), e => ({ ok: false, v: e })); }
(async () => {
)" + body_script +
         R"(
})().catch(e => report({ uncaught: String(e) })).finally(() => done());
</script></body></html>)";
}

RunResult run_page(const std::string& url, RunOptions options) {
  auto result = std::make_shared<RunResult>();
  auto guard = std::move(options.guard);
  auto handler = std::move(options.handler);
  auto on_report = std::move(options.on_report);
  auto on_new_window = std::move(options.on_new_window);
  auto on_ready = std::move(options.on_ready);

  vantrope::shell::Builder builder;
  for (auto& f : options.facilities)
    builder.facility(std::move(f));
  builder.download_guard(std::move(options.download_guard));
  if (options.new_window_guard)
    builder.new_window_guard(std::move(options.new_window_guard));
  else
    builder.new_window_guard([](const vantrope::shell::CallSource&) { return true; });
  builder.call_guard(
      [result, guard](std::string_view command, const vantrope::shell::CallSource& source) {
        if (command == "test_report" || command == "test_done")
          return true;
        result->guard_calls.push_back({std::string(command), source});
        return guard ? guard(command, source) : true;
      });
  // The handler needs the app handle, which exists only after build.
  auto app_slot = std::make_shared<std::optional<vantrope::shell::App>>();
  builder.invoke_handler([result, handler, on_report, app_slot](vantrope::shell::Invoke& call) {
    if (call.command == "test_report") {
      const auto& args = std::get<nlohmann::json>(call.payload);
      result->reports.push_back(args.value("value", nlohmann::json()));
      call.responder.resolve("null");
      if (on_report)
        on_report(**app_slot, result->reports.back());
      return true;
    }
    if (call.command == "test_done") {
      result->done = true;
      result->windows_when_done = (*app_slot)->windows().size();
      call.responder.resolve("null");
      (*app_slot)->exit(0);
      return true;
    }
    return handler ? handler(call) : false;
  });
  builder.setup(
      [url, on_new_window, on_ready](vantrope::shell::App& app) -> std::optional<std::string> {
        vantrope::shell::WindowConfig w;
        w.url = url;
        auto made = app.create_window(w, on_new_window);
        if (!made)
          return made.error();
        if (on_ready)
          on_ready(app);
        return std::nullopt;
      });

  auto built = builder.build(test_config(url.substr(0, url.find('/', 8))));
  if (!built) {
    g_printerr("build failed: %s\n", built.error().c_str());
    return *result;
  }
  vantrope::shell::App app = built.value();
  *app_slot = app;
  struct Timer {
    vantrope::shell::App app;
    guint id = 0;
  } timer{app};
  timer.id = g_timeout_add(
      guint(options.timeout_ms),
      [](gpointer data) {
        auto* t = static_cast<Timer*>(data);
        t->id = 0;
        t->app.exit(2);
        return G_SOURCE_REMOVE;
      },
      &timer);
  auto ran = app.run();
  if (timer.id)
    g_source_remove(timer.id);
  app_slot->reset();
  if (ran)
    result->exit_code = ran.value();
  else
    g_printerr("run failed: %s\n", ran.error().c_str());
  return *result;
}

std::vector<int> web_processes() {
  std::map<int, int> parents;
  std::vector<int> engine;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, the last ')' ends it.
    const auto close = text.rfind(')');
    const auto open = text.find('(');
    if (close == std::string::npos || open == std::string::npos)
      continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    const int pid = std::stoi(name);
    parents[pid] = parent;
    // The kernel keeps the first 15 characters of the program's name.
    if (text.substr(open + 1, close - open - 1) == "WebKitWebProces")
      engine.push_back(pid);
  }
  std::vector<int> ours;
  for (int pid : engine) {
    for (int up = pid; up > 1 && parents.contains(up); up = parents[up]) {
      if (up == getpid()) {
        ours.push_back(pid);
        break;
      }
    }
  }
  return ours;
}

void click_web_view_at(int x, int y, unsigned button, unsigned state) {
  GtkWindow* window = shell_window();
  if (!window)
    return;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = button;
    event->button.state = state | (type == GDK_BUTTON_RELEASE ? (button == 1   ? GDK_BUTTON1_MASK
                                                                 : button == 2 ? GDK_BUTTON2_MASK
                                                                               : GDK_BUTTON3_MASK)
                                                              : 0);
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

StderrLines::StderrLines() {
  path_ = std::string(std::getenv("VANTROPE_TEST_ROOT")) + "/stderr-XXXXXX";
  file_ = mkstemp(path_.data());
  fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

StderrLines::~StderrLines() {
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(file_);
}

std::vector<std::string> StderrLines::lines(const std::string& prefix) const {
  std::ifstream in(path_);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix))
      out.push_back(line);
  return out;
}

}  // namespace shell_test
