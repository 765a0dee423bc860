#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace bridge_testing {

// One answer as the shell would receive it.
struct Answer {
  bool ok = false;
  std::string json;

  // The answer's value; every answer must be a JSON string.
  std::string text() const {
    const auto value = nlohmann::json::parse(json);
    if (!value.is_string()) {
      throw std::runtime_error("answer is not a JSON string: " + json);
    }
    return value.get<std::string>();
  }
};

// Makes a call through `handler` the way the shell does, and hands back the
// future answer. Throws when the handler does not take the call.
inline std::future<Answer> call(const vantrope::shell::InvokeHandler& handler, std::string name,
                                vantrope::shell::Payload payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  vantrope::shell::Invoke invoke{std::move(name), std::move(payload),
                                 vantrope::shell::Responder([promise](bool ok, std::string json) {
                                   promise->set_value(Answer{ok, std::move(json)});
                                 })};
  if (!handler(invoke)) {
    throw std::runtime_error("the table did not take " + invoke.command);
  }
  return answer;
}

inline Answer wait(std::future<Answer>& answer) {
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("call not answered");
  }
  return answer.get();
}

}  // namespace bridge_testing
