#include "tasks/runtime.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "gate.hpp"

namespace {

using namespace std::chrono_literals;
using vantrope::tasks::JobError;
using vantrope::tasks::JobResult;
using vantrope::tasks::Runtime;
using vantrope::tasks::testing::Gate;

// Starts `task` on the runtime and returns its future result (wrapped, as a
// future needs a default-constructible value).
template <class T>
std::future<std::optional<T>> start(Runtime& runtime, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return asio::co_spawn(runtime.executor(), wrapped(std::move(task)), asio::use_future);
}

template <class T>
T await(std::future<std::optional<T>>& future) {
  if (future.wait_for(30s) != std::future_status::ready) {
    throw std::runtime_error("task did not finish");
  }
  return *future.get();
}

TEST(Runtime, JobRunsOnABlockingThreadAndTheTaskResumesOnAnAsyncWorker) {
  Runtime runtime;
  auto where = start(runtime, [](Runtime& rt) -> asio::awaitable<std::pair<bool, bool>> {
    auto job_on_async =
        co_await rt.run_blocking([&rt] { return rt.executor().running_in_this_thread(); });
    co_return std::pair{job_on_async.value(), rt.executor().running_in_this_thread()};
  }(runtime));
  auto [job_on_async, resumed_on_async] = await(where);
  EXPECT_FALSE(job_on_async);
  EXPECT_TRUE(resumed_on_async);
}

TEST(Runtime, AJobThatThrowsEndsAsPanickedAndTheRuntimeCarriesOn) {
  struct Case {
    const char* name;
    std::function<int()> job;
    std::optional<std::string> message;
    std::string quoted;  // how the message appears in the description
  };
  const std::vector<Case> cases = {
      {"plain message", []() -> int { throw std::runtime_error("boom"); }, "boom", R"("boom")"},
      {"quotes, backslash, controls",
       []() -> int { throw std::logic_error("say \"hi\" \\ \n\t\x01 é"); },
       "say \"hi\" \\ \n\t\x01 é", R"("say \"hi\" \\ \n\t\u0001 é")"},
      {"not an exception", []() -> int { throw 42; }, std::nullopt, ""},
  };

  Runtime runtime;
  std::vector<vantrope::tasks::JobId> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = start(runtime, runtime.run_blocking(c.job));
    JobResult<int> ended = await(result);
    ASSERT_FALSE(ended.has_value());
    const JobError& error = ended.error();
    EXPECT_EQ(error.kind(), JobError::Kind::panicked);
    EXPECT_EQ(error.message(), c.message);
    const std::string head = "task " + std::to_string(error.id()) + " panicked";
    EXPECT_EQ(error.describe(), c.message ? head + " with message " + c.quoted : head);
    ids.push_back(error.id());
  }
  // Every job has a number of its own.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_LT(ids[i - 1], ids[i]);
  }

  auto after = start(runtime, runtime.run_blocking([] { return 7; }));
  EXPECT_EQ(await(after).value(), 7);
}

TEST(Runtime, ShutdownCancelsQueuedJobsAndLetsRunningOnesFinish) {
  auto runtime = std::make_unique<Runtime>(
      vantrope::tasks::Options{.async_threads = 1, .max_blocking_threads = 1});
  Gate gate;
  auto running = start(*runtime, runtime->run_blocking([&gate] {
    gate.pass();
    return std::string("finished");
  }));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  // The only blocking thread is held, so this one waits in the queue.
  std::atomic<bool> queued_ran = false;
  auto queued = start(*runtime, runtime->run_blocking([&queued_ran] {
    queued_ran = true;
    return std::string("ran");
  }));

  std::thread closer([&runtime] { runtime.reset(); });
  JobResult<std::string> dropped = await(queued);
  gate.open();
  closer.join();

  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind(), JobError::Kind::cancelled);
  EXPECT_EQ(dropped.error().describe(),
            "task " + std::to_string(dropped.error().id()) + " was cancelled");
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(await(running).value(), "finished");
}

TEST(Runtime, PoolGrowsFor64HeldJobsWhileOneAsyncWorkerKeepsServing) {
  Runtime runtime(vantrope::tasks::Options{.async_threads = 1});
  Gate gate;
  std::vector<std::future<std::optional<JobResult<int>>>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(start(runtime, runtime.run_blocking([&gate, i] {
      gate.pass();
      return i;
    })));
  }
  ASSERT_TRUE(gate.wait_for_waiting(64));
  EXPECT_GE(runtime.blocking_threads(), 64u);

  // All 64 hold their threads; later work is still taken up and answered.
  auto later = start(runtime, runtime.run_blocking([] { return -1; }));
  EXPECT_EQ(await(later).value(), -1);

  gate.open();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(await(held[i]).value(), i);
  }
}

TEST(Runtime, JobsWaitInTheQueueAtTheThreadLimit) {
  Runtime runtime(vantrope::tasks::Options{.max_blocking_threads = 2});
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::vector<std::future<std::optional<JobResult<int>>>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(start(runtime, runtime.run_blocking([&, i] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(20ms);
      --running;
      return i;
    })));
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(await(results[i]).value(), i);
  }
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(runtime.blocking_threads(), 2u);
}

TEST(Runtime, IdleBlockingThreadsEndAfterTheKeepAlive) {
  Runtime runtime(vantrope::tasks::Options{.blocking_keep_alive = 50ms});
  Gate gate;
  std::vector<std::future<std::optional<JobResult<int>>>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(start(runtime, runtime.run_blocking([&gate, i] {
      gate.pass();
      return i;
    })));
  }
  ASSERT_TRUE(gate.wait_for_waiting(4));
  EXPECT_EQ(runtime.blocking_threads(), 4u);
  gate.open();
  for (auto& result : results) {
    await(result);
  }

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (runtime.blocking_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  // A new job starts a new thread.
  auto again = start(runtime, runtime.run_blocking([] { return 5; }));
  EXPECT_EQ(await(again).value(), 5);
}

}  // namespace
