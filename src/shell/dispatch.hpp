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

namespace shell::detail {

class EventHub {
 public:
  EventId listen(std::string event, EventHandler handler);
  // A page listener: handler is the page's own number for its callback.
  EventId listen_page(std::string event, std::string window_label, std::uint64_t handler);
  void unlisten(EventId id);
  // Native listeners first, then pages; target limits page delivery to one
  // window (empty: every window).
  void emit(App& app, std::string_view event, const std::string& payload_json,
            std::string_view target = {});
  void forget_window(std::string_view window_label);
  void clear();

 private:
  struct Listener {
    EventId id;
    std::string event;
    EventHandler handler;  // native listener, or
    std::string window;    // a page listener in this window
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

}  // namespace shell::detail
