// How often a window loads its page again after the engine's page process ended under it.

#include <gtest/gtest.h>

#include <chrono>

#include "shell/reload_budget.hpp"

namespace {

using vantrope::shell::detail::ReloadBudget;
using namespace std::chrono_literals;

TEST(ReloadBudget, ThreeReloadsInAMinuteThenNoneForGood) {
  // Seconds after the start at which the page process ends, and whether the window loads again.
  struct Case {
    int at;
    bool reloads;
  };
  const Case cases[] = {
      {0, true},    {10, true}, {20, true},
      {59, false},   // a fourth end within a minute of the first: the window stays as it is
      {200, false},  // and stays so, however long after
  };
  ReloadBudget budget;
  const auto start = ReloadBudget::Clock::time_point{} + 1h;
  for (const auto& c : cases)
    EXPECT_EQ(budget.take(start + std::chrono::seconds(c.at)), c.reloads) << "at " << c.at << " s";
}

TEST(ReloadBudget, EndsSpreadOverMoreThanAMinuteEachReload) {
  ReloadBudget budget;
  const auto start = ReloadBudget::Clock::time_point{} + 1h;
  // Never more than three within a minute, however many in all.
  for (int at : {0, 1, 2, 61, 91, 121, 151, 152})
    EXPECT_TRUE(budget.take(start + std::chrono::seconds(at))) << "at " << at << " s";
  // 121, 151 and 152 are within the minute before 153.
  EXPECT_FALSE(budget.take(start + std::chrono::seconds(153)));
}

}  // namespace
