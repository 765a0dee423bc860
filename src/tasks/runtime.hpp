#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "tasks/blocking_pool.hpp"

namespace vantrope::tasks {

// How a blocking job ended without giving a result.
class JobError {
 public:
  enum class Kind { cancelled, panicked };

  static JobError cancelled(JobId id) { return JobError(id, Kind::cancelled, std::nullopt); }
  static JobError panicked(JobId id, std::optional<std::string> message) {
    return JobError(id, Kind::panicked, std::move(message));
  }

  JobId id() const { return id_; }
  Kind kind() const { return kind_; }
  // What the fault said, when it carried a message.
  const std::optional<std::string>& message() const { return message_; }

  // "task 7 was cancelled", "task 7 panicked", or
  // "task 7 panicked with message \"...\"" with the message quoted and escaped.
  std::string describe() const;

 private:
  JobError(JobId id, Kind kind, std::optional<std::string> message)
      : id_(id), kind_(kind), message_(std::move(message)) {}

  JobId id_;
  Kind kind_;
  std::optional<std::string> message_;
};

// A blocking job's value, or why there is none.
template <class T>
class JobResult {
 public:
  JobResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  JobResult(JobError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const JobError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, JobError> state_;
};

struct Options {
  // Threads that run tasks: decoding, waiting, answering. Never blocked.
  std::size_t async_threads = default_async_threads();
  // The blocking pool grows on demand up to this many threads.
  std::size_t max_blocking_threads = 512;
  // A blocking thread idle this long ends.
  std::chrono::milliseconds blocking_keep_alive{10'000};

  static std::size_t default_async_threads();
};

namespace detail {

// Carries one job to a blocking thread and its result back to the task that
// awaits it, on that task's own executor.
template <class F, class Handler>
class HandOff final : public BlockingPool::Job {
 public:
  using Value = std::invoke_result_t<F&>;

  HandOff(F job, Handler handler)
      : job_(std::move(job)),
        handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(handler_))) {}

  void run(JobId id) noexcept override { complete(invoke(id)); }
  void cancel(JobId id) noexcept override { complete(JobError::cancelled(id)); }

 private:
  JobResult<Value> invoke(JobId id) noexcept {
    try {
      return JobResult<Value>(job_());
    } catch (const std::exception& fault) {
      return JobError::panicked(id, fault.what());
    } catch (...) {
      return JobError::panicked(id, std::nullopt);
    }
  }

  // Calling the handler here would resume the task on this blocking thread.
  void complete(JobResult<Value> result) noexcept {
    asio::post(work_.get_executor(),
               [handler = std::move(handler_), result = std::move(result)]() mutable {
                 std::move(handler)(std::move(result));
               });
    work_.reset();
  }

  F job_;
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

}  // namespace detail

// Asynchronous workers for tasks, and a growing pool of blocking workers for
// jobs that may wait a long time. A task hands a job over with run_blocking
// and is suspended meanwhile, so no asynchronous worker waits on a job.
class Runtime {
 public:
  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Cancels queued blocking jobs, waits for the running ones, then for every
  // task to end. Must not run on one of the runtime's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using executor_type = asio::thread_pool::executor_type;
  executor_type executor() noexcept { return async_.get_executor(); }

  // Starts a task on the asynchronous workers and returns at once.
  void spawn(asio::awaitable<void> task);

  // Runs `job` on a blocking worker; the awaiting task resumes on its own
  // executor with the job's value, or with the JobError of a job that threw
  // or was dropped before it ran.
  template <class F>
  requires std::is_invocable_v<F&> && std::is_move_constructible_v<F> &&
      (!std::is_void_v<std::invoke_result_t<F&>>)
          asio::awaitable<JobResult<std::invoke_result_t<F&>>> run_blocking(F job) {
    using Value = std::invoke_result_t<F&>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(JobResult<Value>)>(
        [this](auto handler, F job) {
          blocking_.submit(std::make_unique<detail::HandOff<F, decltype(handler)>>(
              std::move(job), std::move(handler)));
        },
        asio::use_awaitable, std::move(job));
  }

  // Blocking threads alive now, busy or idle.
  std::size_t blocking_threads() const { return blocking_.threads(); }

 private:
  detail::BlockingPool blocking_;
  asio::thread_pool async_;
};

}  // namespace vantrope::tasks
