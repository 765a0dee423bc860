// Windows with a WebKit web view, and the native end of the call bridge.
//
// The page's calls travel: page script -> a DOM event on the frame's window ->
// the shell's script in an isolated script world of the same frame -> a script
// message handler that exists only in that world -> here. The isolated script adds the URL of its
// frame as the frame's own document reports it, and a random name of that document; page script
// cannot reach that world, so it can forge neither, and every document speaks for itself.

#include <cstring>
#include <memory>
#include <string>

#include "shell/backend.hpp"
#include "shell/bridge_script.hpp"
#include "shell/call_payload.hpp"
#include "shell/json_text.hpp"

namespace vantrope::shell::detail {
namespace {

// This world's globals are its own: nothing page script does to JSON, Array, CustomEvent or
// EventTarget.prototype in its world reaches the ones used here.
constexpr std::string_view kIsolatedScriptHead = R"JS((() => {
  const handler = window.webkit.messageHandlers.vantrope;
  // This document's name, sent with each of its calls. The shell delivers an event with the name
  // of the document that listened, and a document takes only its own: nothing reaches a
  // document that replaced it, or another frame. Page script can't read it.
  const mark = new Uint8Array(16);
  crypto.getRandomValues(mark);
  const documentName = Array.from(mark, (b) => (b + 256).toString(16).slice(1)).join('');
  // The URL judged for a call: the document's own, or for a document that
  // inherited its origin (about:blank, about:srcdoc) that origin; none for
  // an opaque origin, which no rule may match.
  function callerUrl() {
    const origin = self.origin;
    if (!origin || origin === 'null') return null;
    const href = location.href;
    try { if (new URL(href).origin === origin) return href; } catch (_) {}
    return origin + '/';
  }
  function errorValue(err) {
    const text = err && err.message !== undefined ? err.message : String(err);
    try { return JSON.parse(text); } catch (_) { return text; }
  }
  const answer = (...detail) =>
    window.dispatchEvent(new CustomEvent('__vantrope_answer__', { detail }));
)JS";

constexpr std::string_view kIsolatedScriptTail = R"JS(
  globalThis.__vantropeDeliver = (name, handlerId, event, payload) => {
    if (name === documentName) answer('e', handlerId, event, JSON.parse(payload));
  };
  // Calls come as events on this frame's own window, and only script of
  // this frame can dispatch there.
  window.addEventListener('__vantrope_call__', (e) => {
    e.stopImmediatePropagation();
    const d = e.detail;
    if (!Array.isArray(d) || d.length !== 3) return;
    const id = d[0];
    let body, bytes;
    try { [body, bytes] = callBody(d[2]); } catch (err) {
      answer('r', id, false, String(err));
      return;
    }
    handler.postMessage([String(d[1]), callerUrl(), body, bytes, documentName]).then((reply) => {
      if (reply[0] === 1) {
        // A text answer goes over as a bare string, which the DOM does not copy between worlds.
        answer('t', id, true);
        window.dispatchEvent(new CustomEvent('__vantrope_text__', { detail: reply[1] }));
      } else {
        answer('r', id, true, reply[1]);
      }
    }).catch((err) => answer('r', id, false, errorValue(err)));
  }, true);
})();
)JS";

const std::string& isolated_script() {
  static const std::string script = std::string(kIsolatedScriptHead) +
                                    std::string(call_body_script()) +
                                    std::string(kIsolatedScriptTail);
  return script;
}

// One pending answer. The responder may run on any thread; the engine's
// objects are only touched on the window thread.
struct PendingReply final : PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::weak_ptr<WindowCore> window;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<WindowCore> w)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        window(std::move(w)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Handed to the window thread to answer or, when the call was dropped
  // unanswered, to reject it; then the engine's objects are let go.
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::weak_ptr<WindowCore> window;
    bool ok;
    std::string json;
    std::optional<std::string> text;  // the answer's value, when it is one string
  };

  static gboolean deliver(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    if (auto w = d->window.lock())
      --w->answers_held;
    if (d->ok) {
      JSCValue* value = nullptr;
      int kind = 0;
      if (d->text) {
        kind = 1;
        auto* owned = new std::string(std::move(*d->text));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
            owned);
        value = jsc_value_new_string_from_bytes(d->context, bytes);
        g_bytes_unref(bytes);
      } else {
        value = jsc_value_new_from_json(d->context, d->json.c_str());
        if (jsc_context_get_exception(d->context))
          jsc_context_clear_exception(d->context);
      }
      if (value) {
        JSCValue* answer =
            jsc_value_new_array(d->context, G_TYPE_INT, kind, JSC_TYPE_VALUE, value, G_TYPE_NONE);
        webkit_script_message_reply_return_value(d->reply, answer);
        g_object_unref(answer);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(d->reply,
                                                         "\"the answer is not valid JSON\"");
      }
    } else {
      webkit_script_message_reply_return_error_message(d->reply, d->json.c_str());
    }
    webkit_script_message_reply_unref(d->reply);
    g_object_unref(d->context);
    delete d;
    return G_SOURCE_REMOVE;
  }

  void post(bool ok, std::string json, std::optional<std::string> text) {
    if (auto w = window.lock())
      ++w->answers_held;
    auto* d = new Delivery{reply, context, window, ok, std::move(json), std::move(text)};
    reply = nullptr;
    context = nullptr;
    g_main_context_invoke(nullptr, &PendingReply::deliver, d);
  }

  void answer(bool ok, std::string json) {
    if (answered.exchange(true))
      return;
    // Decoding a text answer here keeps a large one from being parsed on
    // the window thread.
    std::optional<std::string> text;
    if (ok)
      text = decode_json_string(json);
    if (text)
      json.clear();
    post(ok, std::move(json), std::move(text));
  }

  // Answers the call at once, before its document goes.
  void abandon() override {
    answer(false, nlohmann::json("the page that made the call has gone").dump());
  }

  ~PendingReply() override {
    if (!answered && reply) {
      post(false, nlohmann::json("the call was dropped without an answer").dump(), std::nullopt);
    }
  }
};

// The string's UTF-8 form, NULs included.
std::string to_std_string(JSCValue* v) {
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  if (!bytes)
    return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

void reject_now(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, nlohmann::json(message).dump().c_str());
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  auto app = window ? window->app.lock() : nullptr;
  if (!window || !app || !window->open)
    return FALSE;

  if (!jsc_value_is_array(message)) {
    reject_now(reply, "malformed call");
    return TRUE;
  }
  JSCValue* name_v = jsc_value_object_get_property_at_index(message, 0);
  JSCValue* url_v = jsc_value_object_get_property_at_index(message, 1);
  JSCValue* body_v = jsc_value_object_get_property_at_index(message, 2);
  JSCValue* bytes_v = jsc_value_object_get_property_at_index(message, 3);
  JSCValue* document_v = jsc_value_object_get_property_at_index(message, 4);
  const bool is_bytes = jsc_value_to_boolean(bytes_v);
  g_object_unref(bytes_v);
  Invoke call;
  call.command = to_std_string(name_v);
  CallSource source{window->label, window->label,
                    jsc_value_is_string(url_v) ? to_std_string(url_v) : std::string(),
                    jsc_value_is_string(document_v) ? to_std_string(document_v) : std::string()};
  std::optional<Payload> payload;
  if (jsc_value_is_string(body_v) && !source.document.empty())
    payload = decode_call_payload(to_std_string(body_v), is_bytes);
  const bool ok = payload.has_value();
  if (ok)
    call.payload = std::move(*payload);
  g_object_unref(name_v);
  g_object_unref(url_v);
  g_object_unref(body_v);
  g_object_unref(document_v);
  if (!ok) {
    reject_now(reply, "malformed call");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), window);
  std::erase_if(window->pending_calls, [](const auto& call) { return call.expired(); });
  window->pending_calls.push_back(pending);
  call.responder = Responder(
      [pending](bool answer_ok, std::string json) { pending->answer(answer_ok, std::move(json)); });
  App handle = AppCore::handle(app);
  route_call(handle, std::move(call), source);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  if (!window || !window->on_new_window)
    return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto address = uri ? url::parse(uri) : std::nullopt;
  if (!address)
    return nullptr;
  // The handler may close this very window: keep what is needed.
  const NewWindowHandler handler = window->on_new_window;
  const std::string label = window->label;
  if (auto app = window->app.lock())
    open_requested_window(app, label, handler, *address);
  return nullptr;  // the engine makes no window of its own
}

// A page's window.close() is refused: the window, and with it the program, ends only when the
// user closes it (or the application does).
void on_close_request(WebKitWebView*, gpointer) {}

// The calls of the document shown are answered while it still is: the engine numbers replies per
// script world, not per document, so a reply that comes after its document has gone can settle a
// call of the next one instead.
void abandon_pending_calls(WindowCore& window) {
  for (const auto& weak : std::exchange(window.pending_calls, {})) {
    if (auto call = weak.lock())
      call->abandon();
  }
}

// A response the top-level document will be replaced by: its calls are answered now.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  if (window && webkit_response_policy_decision_is_main_frame_main_resource(response) &&
      webkit_response_policy_decision_is_mime_type_supported(response) &&
      !is_attachment(webkit_response_policy_decision_get_response(response))) {
    abandon_pending_calls(*window);
  }
  return FALSE;  // decided elsewhere
}

// A new top-level document takes the place of every document the window showed, frames
// included: their listeners go with them.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  if (!window)
    return;
  abandon_pending_calls(*window);
  if (auto app = window->app.lock())
    app->services.events.forget_window(window->label);
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock())
    window_closed(window);
}

void free_weak(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<WindowCore>*>(data);
}

template <typename F>
void connect(gpointer instance, const char* signal, F callback,
             const std::shared_ptr<WindowCore>& window) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback),
                        new std::weak_ptr<WindowCore>(window), free_weak, GConnectFlags(0));
}

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void set_icon(GtkWindow* window, const Image& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width * 4));
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

std::size_t answers_held(const Window& window) {
  return AppCore::core_of(window)->answers_held;
}

Result<std::shared_ptr<WindowCore>> create_window_core(const std::shared_ptr<AppCore>& app,
                                                       const WindowConfig& config,
                                                       NewWindowHandler on_new_window) {
  using R = Result<std::shared_ptr<WindowCore>>;
  auto address = resolve_window_url(app->config, config.url);
  if (!address)
    return R::failure(address.error());

  auto window = std::make_shared<WindowCore>();
  window->app = app;
  window->label = config.label;
  window->on_new_window = std::move(on_new_window);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, isolated_script(), kBridgeWorld);
  add_script(ucm, page_bridge_script(), nullptr);
  for (const auto& script : app->page_scripts)
    add_script(ucm, script, nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler,
                                                                              kBridgeWorld)) {
    g_object_unref(ucm);
    return R::failure("could not register the page bridge");
  }
  connect(ucm, "script-message-with-reply-received::vantrope", on_call, window);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  // Script-opened windows must reach the new-window handler, not a popup blocker.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A document left for another is gone for good, with its listeners: going back loads the page
  // afresh, so it listens again, instead of waking a cached one whose listeners were dropped.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  connect(view, "create", on_create, window);
  connect(view, "close", on_close_request, window);
  connect(view, "load-changed", on_load_changed, window);
  connect(view, "decide-policy", on_decide_policy, window);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), int(config.width), int(config.height));
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
  if (app->config.default_window_icon)
    set_icon(GTK_WINDOW(gtk_window), *app->config.default_window_icon);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
  connect(gtk_window, "destroy", on_destroy, window);

  window->gtk_window = GTK_WINDOW(gtk_window);
  window->view = view;
  watch_downloads(window);
  watch_file_drags(window);
  app->windows.push_back(window);

  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    if (!config.focus)
      gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), FALSE);
    gtk_widget_show(gtk_window);
    if (config.focus)
      gtk_window_present(GTK_WINDOW(gtk_window));
  }
  load_address(*window, address.value());
  return window;
}

}  // namespace vantrope::shell::detail

namespace vantrope::shell::platform {

void deliver_to_page(Window& w, const std::string& document, std::uint64_t handler_id,
                     const std::string& event, const std::string& payload_json) {
  const auto& core = detail::AppCore::core_of(w);
  if (!core->open)
    return;
  // Run in the top-level document's shell world, which takes it only when the name is its own.
  std::string script = "__vantropeDeliver(" + nlohmann::json(document).dump() + "," +
                       std::to_string(handler_id) + "," + nlohmann::json(event).dump() + "," +
                       nlohmann::json(payload_json).dump() + ")";
  webkit_web_view_evaluate_javascript(core->view, script.data(), gssize(script.size()),
                                      detail::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vantrope::shell::platform
