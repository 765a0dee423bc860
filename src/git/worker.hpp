#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "git/outcome.hpp"
#include "tasks/runtime.hpp"

namespace vantrope::git {

// A self-contained unit of Git work: owns its inputs, returns an outcome.
template <class Job>
concept GitJob = std::move_constructible<Job> && std::invocable<Job&> &&
    std::same_as<std::invoke_result_t<Job&>, GitOutcome>;

// The outcome of a job that threw or was dropped before it ran.
GitOutcome abnormal_ending(const tasks::JobError& error);

// Runs `job` on one of the runtime's blocking workers. The calling task is
// suspended meanwhile, so it holds no asynchronous worker while git runs.
template <GitJob Job>
asio::awaitable<GitOutcome> run_on_worker(tasks::Runtime& runtime, Job job) {
  tasks::JobResult<GitOutcome> result = co_await runtime.run_blocking(std::move(job));
  if (!result.has_value())
    co_return abnormal_ending(result.error());
  co_return std::move(result).value();
}

}  // namespace vantrope::git
