#pragma once

// Sign-in links that reach the running instance: from the arguments of a
// further launch, and from the deep-link facility's "deep-link://new-url"
// event. Each finishes in window "main". Window thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "url/url.hpp"

namespace vantrope {

// Brings window "main" to the finishing URL and asks for the focus. Without
// the window the URL is dropped silently; a failed navigation is reported
// on standard error, with the ticket kept out of the line.
void open_sign_in_result(shell::App app, const url::Url& finish);

// Handler of the single-instance facility: the first argument, the
// program's path included, that is a sign-in link wins.
void on_second_launch(shell::App app, const std::vector<std::string>& args, const std::string& cwd);

// Listener of "deep-link://new-url"; it keeps its own copy of the handle:
//   app.listen("deep-link://new-url", on_new_url_event{app});
struct on_new_url_event {
  shell::App app;
  void operator()(const shell::Event& event) const;
};

// What the hand-off asks of window "main". open_sign_in_result gives it the
// shell's window; tests stand in for it.
struct SignInWindow {
  std::function<std::optional<std::string>(const url::Url&)> navigate;
  std::function<std::optional<std::string>()> set_focus;
};
// The steps of open_sign_in_result once the window is looked up.
void finish_sign_in(const std::optional<SignInWindow>& window, const url::Url& finish);

// The finishing URL for the first argument that is a sign-in link.
std::optional<url::Url> finish_url_from_args(const std::vector<std::string>& args);
// The finishing URL for the first sign-in link of an event payload; nothing
// also when the payload is not a JSON array of absolute URL strings.
std::optional<url::Url> finish_url_from_payload(std::string_view payload);
// The error text of a failed navigation to `finish`, without its query.
std::string without_ticket(std::string error, const url::Url& finish);

}  // namespace vantrope
