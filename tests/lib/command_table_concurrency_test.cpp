// Calls in flight together: completion order, many callers, jobs that end
// abnormally, and a blocking pool held by slow jobs.
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "lib/command_table_harness.hpp"
#include "lib/fake_operations.hpp"

namespace {

using namespace std::chrono_literals;
using bridge_testing::Answer;
using bridge_testing::call;
using bridge_testing::wait;
using nlohmann::json;
using vantrope::command_table;
using vantrope::tasks::testing::Gate;

bool is_pending(std::future<Answer>& answer) {
  return answer.wait_for(0s) != std::future_status::ready;
}

// The job number in an abnormal ending, or -1 when `text` is not one of the
// form `pattern` (with one group for the number).
long long job_number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_match(text, match, std::regex(pattern))) {
    return -1;
  }
  return std::stoll(match[1]);
}

TEST(BridgeConcurrency, AFastCallAfterASlowOneIsAnsweredFirst) {
  vantrope::tasks::Runtime runtime;
  Gate gate;
  fake_git::hold_at(&gate);
  auto handler = command_table(runtime);

  auto slow = call(handler, "git_status", json{{"repo", "/gate"}});
  ASSERT_TRUE(gate.wait_for_waiting(1));
  auto fast = call(handler, "git_check", json{{"repo", "/r"}});
  EXPECT_EQ(wait(fast).text(), "check|/r");
  EXPECT_TRUE(is_pending(slow));

  gate.open();
  const Answer slow_answer = wait(slow);
  EXPECT_TRUE(slow_answer.ok);
  EXPECT_EQ(slow_answer.text().substr(0, 17), "fixed_list|/gate|");
}

TEST(BridgeConcurrency, FiveHundredCallsFromFourThreadsAreEachAnsweredOnceWithTheirOwnAnswer) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 125;
  constexpr int kCalls = kThreads * kPerThread;

  struct Slot {
    std::atomic<int> answers = 0;
    bool ok = false;
    std::string json;
  };
  std::vector<Slot> slots(kCalls);
  std::mutex mutex;
  std::condition_variable all_in;
  int answered = 0;

  // Four kinds of call by index: success, another command's success, a
  // decoding failure, a job that throws.
  const auto make_call = [](int index) -> std::pair<std::string, json> {
    const std::string repo = "/r/" + std::to_string(index);
    switch (index % 4) {
      case 0:
        return {"git_check", {{"repo", repo}}};
      case 1:
        return {"git_diff", {{"repo", repo}, {"file", "f"}, {"mode", "unstaged"}}};
      case 2:
        return {"git_commit", {{"repo", repo}}};
      default:
        return {"git_branches", {{"repo", "/throw"}}};
    }
  };

  {
    vantrope::tasks::Runtime runtime;
    auto handler = command_table(runtime);
    std::atomic<int> refused = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&, t] {
        for (int k = 0; k < kPerThread; ++k) {
          const int index = t * kPerThread + k;
          auto [name, args] = make_call(index);
          Slot& slot = slots[index];
          vantrope::shell::Invoke invoke{
              name, std::move(args),
              vantrope::shell::Responder([&, &slot = slot](bool ok, std::string json) {
                ++slot.answers;
                slot.ok = ok;
                slot.json = std::move(json);
                std::lock_guard lock(mutex);
                ++answered;
                all_in.notify_all();
              })};
          if (!handler(invoke)) {
            ++refused;
          }
        }
      });
    }
    for (auto& caller : callers) {
      caller.join();
    }
    EXPECT_EQ(refused, 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_in.wait_for(lock, 60s, [&] { return answered == kCalls; }));
  }
  // The runtime is gone: nothing can arrive late.

  for (int index = 0; index < kCalls; ++index) {
    SCOPED_TRACE("call " + std::to_string(index));
    const Slot& slot = slots[index];
    ASSERT_EQ(slot.answers, 1);
    const std::string repo = "/r/" + std::to_string(index);
    const std::string text = Answer{slot.ok, slot.json}.text();
    switch (index % 4) {
      case 0:
        EXPECT_TRUE(slot.ok);
        EXPECT_EQ(text, "check|" + repo);
        break;
      case 1:
        EXPECT_TRUE(slot.ok);
        EXPECT_EQ(text, "diff|" + repo + "|f|unstaged");
        break;
      case 2:
        EXPECT_FALSE(slot.ok);
        EXPECT_EQ(text,
                  "invalid args `message` for command `git_commit`: command git_commit missing "
                  "required key message");
        break;
      default:
        EXPECT_FALSE(slot.ok);
        EXPECT_GT(job_number(text, R"(git task failed: task (\d+) panicked with message .*)"), 0);
    }
  }
}

TEST(BridgeConcurrency, AJobThatThrowsAnswersOnlyItsOwnCall) {
  vantrope::tasks::Runtime runtime;
  auto handler = command_table(runtime);

  auto before = call(handler, "git_check", json{{"repo", "/r/1"}});
  auto throws = call(handler, "git_check", json{{"repo", "/throw"}});
  auto throws_no_message = call(handler, "git_status", json{{"repo", "/throw-nothing"}});
  auto throws_again = call(handler, "git_pull", json{{"repo", "/throw"}});
  auto after = call(handler, "git_check", json{{"repo", "/r/2"}});

  EXPECT_EQ(wait(before).text(), "check|/r/1");
  EXPECT_EQ(wait(after).text(), "check|/r/2");

  const std::string with_message =
      R"(git task failed: task (\d+) panicked with message "bad \\"thing\\"\\n")";
  const Answer first = wait(throws);
  const Answer second = wait(throws_again);
  const Answer bare = wait(throws_no_message);
  for (const Answer* answer : {&first, &second, &bare}) {
    EXPECT_FALSE(answer->ok);
  }
  const long long first_id = job_number(first.text(), with_message);
  const long long second_id = job_number(second.text(), with_message);
  const long long bare_id = job_number(bare.text(), R"(git task failed: task (\d+) panicked)");
  EXPECT_GT(first_id, 0) << first.text();
  EXPECT_GT(second_id, 0) << second.text();
  EXPECT_GT(bare_id, 0) << bare.text();
  EXPECT_NE(first_id, second_id);
  EXPECT_NE(first_id, bare_id);
  EXPECT_NE(second_id, bare_id);
}

TEST(BridgeConcurrency, SixtyFourHeldJobsDoNotStopLaterCalls) {
  // One asynchronous worker: held jobs must not hold it.
  vantrope::tasks::Runtime runtime(vantrope::tasks::Options{.async_threads = 1});
  Gate gate;
  fake_git::hold_at(&gate);
  auto handler = command_table(runtime);

  std::vector<std::future<Answer>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(call(handler, "git_pull", json{{"repo", "/gate"}}));
  }
  ASSERT_TRUE(gate.wait_for_waiting(64));

  auto later = call(handler, "git_check", json{{"repo", "/r"}});
  auto refused = call(handler, "git_check", json{{"repo", 3}});
  EXPECT_EQ(wait(later).text(), "check|/r");
  EXPECT_FALSE(wait(refused).ok);
  for (auto& answer : held) {
    EXPECT_TRUE(is_pending(answer));
  }

  gate.open();
  for (auto& answer : held) {
    EXPECT_EQ(wait(answer).text(), "fixed_list|/gate|pull|--ff-only");
  }
}

TEST(BridgeConcurrency, AJobDroppedAtShutdownAnswersCancelled) {
  auto runtime = std::make_unique<vantrope::tasks::Runtime>(
      vantrope::tasks::Options{.async_threads = 1, .max_blocking_threads = 1});
  Gate gate;
  fake_git::hold_at(&gate);
  auto handler = command_table(*runtime);

  auto running = call(handler, "git_push", json{{"repo", "/gate"}});
  ASSERT_TRUE(gate.wait_for_waiting(1));
  // The only blocking worker is taken: this job waits in the queue.
  auto queued = call(handler, "git_check", json{{"repo", "/r"}});

  std::thread closer([&runtime] { runtime.reset(); });
  const Answer dropped = wait(queued);
  gate.open();
  closer.join();

  EXPECT_FALSE(dropped.ok);
  EXPECT_GT(job_number(dropped.text(), R"(git task failed: task (\d+) was cancelled)"), 0)
      << dropped.text();
  EXPECT_EQ(wait(running).text(), "fixed_list|/gate|push|-u|origin|HEAD");
}

}  // namespace
