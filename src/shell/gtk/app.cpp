#include <cstdlib>

#include "shell/backend.hpp"
#include "shell/instance_channel_linux.hpp"

namespace vantrope::shell {

namespace detail {

AppCore::~AppCore() {
  if (loop)
    g_main_loop_unref(loop);
  if (web_context)
    g_object_unref(web_context);
}

namespace {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty
// when neither can be resolved and the engine keeps its own default.
std::filesystem::path user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/')
    return xdg;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/')
    home = g_get_home_dir();
  if (!home || *home != '/')
    return {};
  return std::filesystem::path(home) / ".local" / "share";
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void window_closed(const std::shared_ptr<WindowCore>& window) {
  auto app = window->app.lock();
  window->open = false;
  window->held_texts.clear();
  window->view = nullptr;
  window->gtk_window = nullptr;
  if (!app)
    return;
  std::erase(app->windows, window);
  app->services.events.forget_window(window->label);
  if (app->windows.empty() && app->running && app->loop)
    g_main_loop_quit(app->loop);
}

}  // namespace detail

// ---- Window ---------------------------------------------------------------

std::string Window::url() const {
  if (!core_->open)
    return {};
  const char* uri = webkit_web_view_get_uri(core_->view);
  return uri ? uri : "";
}

std::optional<std::string> Window::set_focus() {
  if (!core_->open)
    return "window closed";
  gtk_window_present(core_->gtk_window);
  gtk_widget_grab_focus(GTK_WIDGET(core_->view));
  return std::nullopt;
}

std::optional<std::string> Window::eval(std::string_view script) {
  if (!core_->open)
    return "window closed";
  webkit_web_view_evaluate_javascript(core_->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return std::nullopt;
}

void Window::close() {
  if (core_->open)
    gtk_widget_destroy(GTK_WIDGET(core_->gtk_window));
}

// ---- App ------------------------------------------------------------------

void App::post(std::function<void()> fn) const {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, detail::run_posted,
                             new std::function<void()>(std::move(fn)), detail::free_posted);
}

void App::exit(int code) const {
  core_->exit_code = code;
  core_->exit_requested = true;
  std::weak_ptr<detail::AppCore> weak = core_;
  post([weak] {
    if (auto app = weak.lock(); app && app->loop)
      g_main_loop_quit(app->loop);
  });
}

namespace detail {

Result<std::shared_ptr<AppCore>> open_app_core(Config config,
                                               std::optional<std::vector<std::string>> args) {
  using R = Result<std::shared_ptr<AppCore>>;
  if (!gtk_init_check(nullptr, nullptr))
    return R::failure("failed to initialise GTK: no display available");
  auto core = std::make_shared<AppCore>();
  core->config = std::move(config);
  core->args = args ? std::move(*args) : instance::own_arguments();
  core->loop = g_main_loop_new(nullptr, FALSE);

  auto base = user_data_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (!base.empty() && !core->config.identifier.empty()) {
    core->data_dir = base / core->config.identifier;
    std::string cache =
        (std::filesystem::path(g_get_user_cache_dir()) / core->config.identifier).string();
    data = webkit_website_data_manager_new("base-data-directory", core->data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new(nullptr);
  }
  core->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  watch_downloads(core);
  return core;
}

std::optional<std::string> load_address(WindowCore& window, const std::string& href) {
  webkit_web_view_load_uri(window.view, href.c_str());
  return std::nullopt;
}

void run_event_loop(AppCore& core) {
  g_main_loop_run(core.loop);
}

}  // namespace detail

}  // namespace vantrope::shell
