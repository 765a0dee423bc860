#pragma once

// The platform-neutral heart of the shell: the route every page call takes
// (guard, then facility, built-in family or the application's handler) and
// the application event hub. Internal to the shell.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vantrope::shell::detail {

class EventHub {
 public:
  EventId listen(std::string event, EventHandler handler);
  // A page listener of one document (CallSource::document) in a window: handler is the
  // document's own number for its callback. Its events go to that document alone.
  EventId listen_page(std::string event, std::string window_label, std::string document,
                      std::uint64_t handler);
  void unlisten(EventId id);
  // Removes a page listener only for the document that added it.
  void unlisten_page(EventId id, std::string_view window_label, std::string_view document);
  // Native listeners first, then pages; target limits page delivery to one
  // window (empty: every window).
  void emit(App& app, std::string_view event, const std::string& payload_json,
            std::string_view target = {});
  // Drops the page listeners of every document of a window (it closed, or its top-level
  // document was replaced), or of one document that has gone.
  void forget_window(std::string_view window_label);
  void forget_document(std::string_view window_label, std::string_view document);
  void clear();

 private:
  struct Listener {
    EventId id;
    std::string event;
    EventHandler handler;  // native listener, or
    std::string window;    // a page listener in this window
    std::string document;  // and this document of it
    std::uint64_t page_handler = 0;
  };
  std::vector<Listener> listeners_;
  EventId next_ = 1;
};

struct CallRouter {
  CallGuard guard;
  InvokeHandler handler;
  std::vector<std::unique_ptr<Facility>> facilities;
};

struct CoreServices {
  CallRouter router;
  EventHub events;
  DownloadGuard download_guard;
  NewWindowGuard new_window_guard;
};

// Implemented by the backend: the services of a running application.
CoreServices& services(App& app);

// The messages the shell answers refused and unknown calls with.
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

// Judges and routes one page call. An empty source.page_url means the frame
// has an opaque origin, which no rule can match: the call is refused.
void route_call(App& app, Invoke call, const CallSource& source);

// The built-in families (app, event, path, window, webview). False when the
// command is not one the shell implements.
bool handle_builtin(App& app, std::string_view family, std::string_view command, Invoke& call,
                    const CallSource& source);

}  // namespace vantrope::shell::detail
