#include "lib/sign_in_handoff.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "lib/sign_in.hpp"

namespace vantrope {

namespace {

void erase_all(std::string& text, const std::string& part) {
  if (part.empty())
    return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

}  // namespace

std::string without_ticket(std::string error, const url::Url& finish) {
  if (finish.query && !finish.query->empty()) {
    // "?ticket=..." inside a quoted address first, then the pair on its own.
    erase_all(error, "?" + *finish.query);
    erase_all(error, *finish.query);
  }
  // One diagnostic line, whatever the engine wrote.
  for (char& c : error)
    if (c == '\n' || c == '\r')
      c = ' ';
  return error;
}

void finish_sign_in(const std::optional<SignInWindow>& window, const url::Url& finish) {
  if (!window)
    return;
  if (auto error = window->navigate(finish)) {
    std::fprintf(stderr, "couldn't open the sign-in result: %s\n",
                 without_ticket(*error, finish).c_str());
  }
  (void)window->set_focus();  // asked for also after a failed navigation; its failure is ignored
}

void open_sign_in_result(shell::App app, const url::Url& finish) {
  std::optional<SignInWindow> target;
  if (auto window = app.window("main")) {
    target = SignInWindow{
        [window](const url::Url& address) mutable { return window->navigate(address); },
        [window]() mutable { return window->set_focus(); }};
  }
  finish_sign_in(target, finish);
}

std::optional<url::Url> finish_url_from_args(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (auto link = url::parse(arg)) {
      if (auto finish = sign_in_finish_url(*link))
        return finish;
    }
  }
  return std::nullopt;
}

std::optional<url::Url> finish_url_from_payload(std::string_view payload) {
  nlohmann::json list = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array())  // also what a parse error gives
    return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_string())
      return std::nullopt;
    auto link = url::parse(item.get<std::string>());
    if (!link)
      return std::nullopt;
    links.push_back(std::move(*link));
  }
  for (const url::Url& link : links)
    if (auto finish = sign_in_finish_url(link))
      return finish;
  return std::nullopt;
}

void on_second_launch(shell::App app, const std::vector<std::string>& args, const std::string&) {
  if (auto finish = finish_url_from_args(args))
    open_sign_in_result(std::move(app), *finish);
}

void on_new_url_event::operator()(const shell::Event& event) const {
  if (auto finish = finish_url_from_payload(event.payload))
    open_sign_in_result(app, *finish);
}

}  // namespace vantrope
