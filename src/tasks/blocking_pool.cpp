#include "tasks/blocking_pool.hpp"

#include <system_error>
#include <utility>

namespace vantrope::tasks::detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::submit(std::unique_ptr<Job> job) {
  std::deque<Queued> orphans;
  Workers finished;
  JobId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (!stopping_) {
      queue_.push_back({id, std::move(job)});
      if (idle_ > 0) {
        --idle_;
        ++claimed_;
        wake_.notify_one();
      } else if (threads_ < max_threads_) {
        auto self = workers_.emplace(workers_.end());
        try {
          *self = std::thread([this, self] { work(self); });
          ++threads_;
        } catch (const std::system_error&) {
          workers_.erase(self);
          // With no thread at all nothing would ever take the queue; with
          // some, the queued jobs wait for them.
          if (threads_ == 0)
            orphans.swap(queue_);
        }
      }
      finished.swap(retired_);
    }
  }
  for (auto& thread : finished)
    thread.join();
  if (job)
    job->cancel(id);
  for (auto& orphan : orphans)
    orphan.job->cancel(orphan.id);
}

void BlockingPool::work(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      Queued next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next.job->run(next.id);
      // The job's own state (its inputs, its handler) dies here, off the lock.
      next.job.reset();
      lock.lock();
    }
    if (stopping_)
      break;

    ++idle_;
    const auto deadline = std::chrono::steady_clock::now() + keep_alive_;
    bool claimed = false;
    for (;;) {
      const bool timed_out = wake_.wait_until(lock, deadline) == std::cv_status::timeout;
      if (claimed_ > 0) {
        --claimed_;
        claimed = true;
        break;
      }
      if (stopping_ || timed_out)
        break;
    }
    if (!claimed) {
      --idle_;
      if (!stopping_) {
        // Hand our own thread object over to be joined: splice neither
        // allocates nor invalidates `self`.
        retired_.splice(retired_.end(), workers_, self);
      }
      break;
    }
  }
  --threads_;
}

void BlockingPool::shutdown() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
  }
  for (auto& queued : dropped)
    queued.job->cancel(queued.id);
  dropped.clear();

  Workers all;
  {
    std::lock_guard lock(mutex_);
    all.splice(all.end(), workers_);
    all.splice(all.end(), retired_);
  }
  for (auto& thread : all)
    thread.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace vantrope::tasks::detail
