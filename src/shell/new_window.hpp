#pragma once

// New windows a page asks for (window.open, a link that targets a new window, a middle click or a
// Ctrl/Shift click on a link). The shell never makes a window by itself for them: each request
// goes to the window's new-window handler, which hands http and https addresses to the default
// browser. A request reaches the handler only when the user's own click or key press led to it,
// or when the page the application trusts in that window asked for it; a frame or a page of
// another origin can't open addresses on its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/invoke.hpp"

namespace vantrope::shell {

// Judges the top-level page a window shows: may it open new windows without the user's gesture?
// Without a guard no page may.
using NewWindowGuard = std::function<bool(const CallSource& page)>;

// A new-window request as the engine reported it; nothing in it is taken from what a page wrote.
struct NewWindowRequest {
  std::string address;
  // The window, and the top-level page it showed when the request came.
  CallSource page;
  // The address of the document that asked, as the engine sent it along with the request (its
  // Referer); empty when the engine names none.
  std::string requester;
  bool user_gesture = false;  // the engine reports the user's click or key press behind it
};

namespace detail {

// The user's button and key presses in a window, each of which lets one request of a frame or
// another origin through: a page that got one click can't open addresses in a loop with it.
class UserPresses {
 public:
  void pressed() { ++pressed_; }
  // Takes the presses made since the last one taken; false when there are none.
  bool take() {
    if (taken_ == pressed_)
      return false;
    taken_ = pressed_;
    return true;
  }

 private:
  std::uint64_t pressed_ = 0;
  std::uint64_t taken_ = 0;
};

// Why the request is refused, or nothing when it goes to the handler. A request the trusted page
// made takes no press; any other needs the engine's word of a gesture and an untaken press.
std::optional<std::string> new_window_refusal(const NewWindowRequest& request,
                                              const NewWindowGuard& guard, UserPresses& presses);

// The diagnostic line of a refused request, without its line end.
std::string new_window_refusal_line(const NewWindowRequest& request, const std::string& reason);

// Judges the request and writes the line of a refused one to standard error. True: hand it to
// the window's new-window handler.
bool admit_new_window(const NewWindowRequest& request, const NewWindowGuard& guard,
                      UserPresses& presses);

}  // namespace detail

}  // namespace vantrope::shell
