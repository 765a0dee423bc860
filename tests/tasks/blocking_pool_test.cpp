#include "tasks/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantrope::tasks::JobId;
using vantrope::tasks::detail::BlockingPool;

// Records how each job ended.
struct Tally {
  std::atomic<int> runs = 0;
  std::atomic<int> cancels = 0;
  std::atomic<JobId> id = 0;
};

class CountingJob final : public BlockingPool::Job {
 public:
  CountingJob(Tally& tally, std::atomic<int>& all_runs) : tally_(tally), all_runs_(all_runs) {}
  void run(JobId id) noexcept override {
    tally_.id = id;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    ++tally_.runs;
    ++all_runs_;
  }
  void cancel(JobId id) noexcept override {
    tally_.id = id;
    ++tally_.cancels;
  }

 private:
  Tally& tally_;
  std::atomic<int>& all_runs_;
};

// Submitters race a shutdown: every job must end exactly once, run or
// cancelled, under its own number.
TEST(BlockingPool, EveryJobEndsExactlyOnceWhenShutdownRacesSubmits) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::vector<Tally> tallies(kThreads * kPerThread);
  std::atomic<int> all_runs = 0;
  {
    BlockingPool pool(8, std::chrono::milliseconds(5));
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
      submitters.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          pool.submit(std::make_unique<CountingJob>(tallies[t * kPerThread + i], all_runs));
          if (i % 10 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
        }
      });
    }
    // Shut down once work is under way, while submits still arrive.
    while (all_runs < 10) {
      std::this_thread::yield();
    }
    pool.shutdown();
    for (auto& submitter : submitters) {
      submitter.join();
    }
    EXPECT_EQ(pool.threads(), 0u);
  }

  std::vector<JobId> ids;
  for (const auto& tally : tallies) {
    EXPECT_EQ(tally.runs + tally.cancels, 1);
    ids.push_back(tally.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two jobs share a number";
}

}  // namespace
