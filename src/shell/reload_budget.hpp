#pragma once

// How often a window loads its page again after the engine's page process ended under it (a
// crash, the out-of-memory killer, a kill): a page that ends its process on every load would
// otherwise keep the window loading for ever.

#include <chrono>
#include <cstddef>
#include <deque>

namespace vantrope::shell::detail {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReloads = 3;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  // True when one more reload fits: fewer than kReloads in the kPeriod before now. Once one
  // doesn't, none does again: the window stays as it is.
  bool take(Clock::time_point now) {
    if (spent_)
      return false;
    while (!reloads_.empty() && now - reloads_.front() >= kPeriod)
      reloads_.pop_front();
    if (reloads_.size() >= kReloads) {
      spent_ = true;
      return false;
    }
    reloads_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> reloads_;
  bool spent_ = false;
};

}  // namespace vantrope::shell::detail
