#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/gtk/core.hpp"

namespace shell {

namespace detail {

AppCore::~AppCore() {
  if (loop)
    g_main_loop_unref(loop);
  if (web_context)
    g_object_unref(web_context);
}

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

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
  window->view = nullptr;
  window->gtk_window = nullptr;
  if (!app)
    return;
  std::erase(app->windows, window);
  std::erase_if(app->large_answers, [&](const auto& entry) {
    auto owner = entry.second.window.lock();
    return !owner || owner == window;
  });
  app->services.events.forget_window(window->label);
  if (app->windows.empty() && app->running && app->loop)
    g_main_loop_quit(app->loop);
}

}  // namespace detail

// ---- Window ---------------------------------------------------------------

const std::string& Window::label() const {
  return core_->label;
}

bool Window::is_open() const {
  return core_->open;
}

std::string Window::url() const {
  if (!core_->open)
    return {};
  const char* uri = webkit_web_view_get_uri(core_->view);
  return uri ? uri : "";
}

std::optional<std::string> Window::navigate(std::string_view address) {
  if (!core_->open)
    return "window closed";
  std::string text(address);
  // WebKit takes what it is given and fails later: refuse here what can
  // never load so that the caller hears of it.
  auto parsed = url::parse(text);
  if (!parsed)
    return "invalid URL: " + text;
  webkit_web_view_load_uri(core_->view, parsed->href().c_str());
  return std::nullopt;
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

const Config& App::config() const {
  return core_->config;
}

const std::vector<std::string>& App::args() const {
  return core_->args;
}

std::filesystem::path App::data_dir() const {
  return core_->data_dir;
}

std::optional<Window> App::window(std::string_view label) const {
  for (const auto& w : core_->windows) {
    if (w->label == label)
      return Window(w);
  }
  return std::nullopt;
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  for (const auto& w : core_->windows)
    out.push_back(Window(w));
  return out;
}

Result<Window> App::create_window(const WindowConfig& config, NewWindowHandler on_new_window) {
  auto made = detail::create_window_core(core_, config, std::move(on_new_window));
  if (!made)
    return Result<Window>::failure(made.error());
  return Window(made.value());
}

EventId App::listen(std::string event, EventHandler handler) {
  return core_->services.events.listen(std::move(event), std::move(handler));
}

void App::unlisten(EventId id) {
  core_->services.events.unlisten(id);
}

void App::emit(std::string_view event, std::string payload_json) {
  core_->services.events.emit(*this, event, payload_json);
}

std::vector<Facility*> App::facilities() const {
  std::vector<Facility*> out;
  for (auto& f : core_->services.router.facilities)
    out.push_back(f.get());
  return out;
}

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

Result<int> App::run() {
  auto& core = *core_;
  for (const auto& w : core.config.windows) {
    if (!w.create)
      continue;
    auto made = create_window(w, {});
    if (!made)
      return Result<int>::failure(made.error());
  }
  if (core.setup) {
    if (auto error = core.setup(*this)) {
      return Result<int>::failure("error encountered during setup hook: " + *error);
    }
  }
  if (!core.exit_requested) {
    core.running = true;
    g_main_loop_run(core.loop);
    core.running = false;
  }
  // Handlers hold copies of this handle; dropping them here lets the
  // application go once the caller's handles go.
  for (auto& w : windows())
    w.close();
  core.services.events.clear();
  return core.exit_code.load();
}

// ---- Builder --------------------------------------------------------------

struct Builder::Parts {
  std::vector<std::unique_ptr<Facility>> facilities;
  InvokeHandler handler;
  CallGuard guard;
  SetupHook setup;
  std::optional<std::vector<std::string>> args;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  parts_->facilities.push_back(std::move(facility));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}
Builder& Builder::call_guard(CallGuard guard) {
  parts_->guard = std::move(guard);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  parts_->args = std::move(args);
  return *this;
}

Result<App> Builder::build(Config config) {
  if (!parts_)
    return Result<App>::failure("the builder was already used");
  auto parts = std::move(parts_);
  if (config.security.csp || config.security.dev_csp) {
    return Result<App>::failure("a content security policy is not supported by this shell");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return Result<App>::failure("failed to initialise GTK: no display available");
  }
  auto core = std::make_shared<detail::AppCore>();
  core->config = std::move(config);
  core->args = parts->args ? std::move(*parts->args) : detail::own_arguments();
  core->loop = g_main_loop_new(nullptr, FALSE);
  core->services.router.guard = std::move(parts->guard);
  core->services.router.handler = std::move(parts->handler);
  core->setup = std::move(parts->setup);

  auto base = detail::user_data_dir();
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
  detail::register_answer_scheme(core);

  App app(core);
  for (auto& f : parts->facilities) {
    Facility& facility = *f;
    core->services.router.facilities.push_back(std::move(f));
    const nlohmann::json& plugins = core->config.plugins;
    static const nlohmann::json kNone;
    const nlohmann::json& settings =
        plugins.is_object() && plugins.contains(std::string(facility.name()))
            ? plugins[std::string(facility.name())]
            : kNone;
    if (auto error = facility.start(app, settings)) {
      return Result<App>::failure(std::string(facility.name()) + " facility: " + *error);
    }
    for (auto& script : facility.page_scripts())
      core->page_scripts.push_back(std::move(script));
  }
  return app;
}

namespace detail {
App AppCore::handle(std::shared_ptr<AppCore> core) {
  return App(std::move(core));
}
Window AppCore::window_handle(std::shared_ptr<WindowCore> core) {
  return Window(std::move(core));
}
CoreServices& AppCore::services_of(App& app) {
  return app.core_->services;
}
CoreServices& services(App& app) {
  return AppCore::services_of(app);
}
const std::shared_ptr<WindowCore>& AppCore::core_of(const Window& window) {
  return window.core_;
}
}  // namespace detail

}  // namespace shell
