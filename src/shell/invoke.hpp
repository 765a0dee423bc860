#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"

namespace vantrope::shell {

using Bytes = std::vector<std::uint8_t>;

// The arguments of a page call: a JSON value, or a raw-bytes payload.
using Payload = std::variant<nlohmann::json, Bytes>;

// One answer as it leaves a handler: a JSON text, or a string value given as its text alone.
// A backend whose channel carries text takes such an answer as it is; one that carries JSON
// writes it as a JSON string once, so a large answer is never copied more than that.
struct Answer {
  bool ok = false;
  std::string body;
  bool is_text = false;  // body is the string value itself, not JSON
};

// Answers one page call, handing its value over whole. Only the first answer
// counts; later ones are ignored.
class Responder {
 public:
  using Sink = std::function<void(Answer answer)>;
  // For an end that takes JSON texts alone: text answers reach it as JSON strings.
  using JsonSink = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  explicit Responder(JsonSink sink)
      : sink_([sink = std::move(sink)](Answer answer) {
          sink(answer.ok, answer.is_text ? json_string(answer.body) : std::move(answer.body));
        }) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(std::string json) { answer({true, std::move(json), false}); }
  void reject(std::string json) { answer({false, std::move(json), false}); }
  // The value is the string `text`.
  void resolve_text(std::string text) { answer({true, std::move(text), true}); }
  void reject_text(std::string text) { answer({false, std::move(text), true}); }
  bool answered() const { return !sink_; }

 private:
  void answer(Answer answer) {
    if (auto sink = std::exchange(sink_, nullptr))
      sink(std::move(answer));
  }

  Sink sink_;
};

// One page call as the shell hands it to a command handler, after the access check.
struct Invoke {
  std::string command;
  Payload payload;
  Responder responder;
};

// A command handler takes the call (moving what it needs out of it) and
// returns true, or returns false and leaves it untouched when the name is not
// its own; the shell then answers "Command {name} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

// Who made a call, as the engine reports it: never anything the page wrote.
struct CallSource {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // URL of the document (frame) that made the call
  // The backend's name for that document, unknowable to every other document: what the document
  // registers (its event listeners) is tied to it and goes when the document goes. Empty when
  // the backend names none.
  std::string document = {};
};

// Judges a call before any handler sees it; false refuses it with
// "Command {name} not allowed by ACL".
using CallGuard = std::function<bool(std::string_view command, const CallSource& source)>;

}  // namespace vantrope::shell
