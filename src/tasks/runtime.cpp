#include "tasks/runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

namespace vantrope::tasks {

std::string JobError::describe() const {
  std::string text = "task " + std::to_string(id_);
  if (kind_ == Kind::cancelled)
    return text + " was cancelled";
  text += " panicked";
  if (message_) {
    // A fault's message may hold anything, bytes that are not UTF-8 included.
    text += " with message " + nlohmann::json(*message_).dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text;
}

std::size_t Options::default_async_threads() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Runtime::Runtime(Options options)
    : blocking_(options.max_blocking_threads, options.blocking_keep_alive),
      async_(std::max<std::size_t>(1, options.async_threads)) {}

Runtime::~Runtime() {
  // Blocking first: cancelled and finished jobs still resume their tasks,
  // which the asynchronous workers then run to their end.
  blocking_.shutdown();
  async_.join();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(async_, std::move(task), asio::detached);
}

}  // namespace vantrope::tasks
