#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrope::tasks {

// Every blocking job gets its own number, unique within its runtime.
using JobId = std::uint64_t;

namespace detail {

// Threads for jobs that block (child processes, network waits). Unlike a
// fixed-size pool, it starts a thread whenever a job arrives and none is idle,
// up to a high limit, so one job that hangs never delays the others; a thread
// left idle for the keep-alive time ends.
class BlockingPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    // Exactly one of the two is called, once.
    virtual void run(JobId id) noexcept = 0;
    // The job was dropped before it ran.
    virtual void cancel(JobId id) noexcept = 0;
  };

  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the job on a worker, or cancels it at once when the pool is shutting
  // down or no worker can be started at all.
  void submit(std::unique_ptr<Job> job);

  // Cancels every queued job, lets running jobs finish and joins all threads.
  // Jobs submitted afterwards are cancelled. Idempotent.
  void shutdown();

  // Threads alive now, busy or idle.
  std::size_t threads() const;

 private:
  struct Queued {
    JobId id;
    std::unique_ptr<Job> job;
  };
  using Workers = std::list<std::thread>;

  void work(Workers::iterator self);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  Workers workers_;
  // Threads that ended on their own; joined by the next submit or by shutdown.
  Workers retired_;
  JobId next_id_ = 1;
  std::size_t threads_ = 0;
  // Idle threads not yet claimed by a submit, and claims not yet taken up:
  // a submit turns one into the other, so a wake-up is never lost to a
  // thread that is timing out at the same moment.
  std::size_t idle_ = 0;
  std::size_t claimed_ = 0;
  bool stopping_ = false;
};

}  // namespace detail
}  // namespace vantrope::tasks
