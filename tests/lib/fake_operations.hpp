#pragma once

#include <atomic>

#include "tasks/gate.hpp"

// Stand-ins for the Git operations, so the bridge can be driven without git.
// Each reports its call as "operation|arg|arg|..." in its success text, so a
// test sees which operation ran and with what. Some repositories act out
// other endings:
//   "/gate"          waits at the gate set with hold_at(), then reports
//   "/fail"          a failure outcome whose message needs escaping
//   "/throw"         throws std::runtime_error with kFaultMessage
//   "/throw-nothing" throws an int
namespace fake_git {

inline constexpr const char* kFailMessage = "refused path: \"a\\b\"\n\x01";
inline constexpr const char* kFaultMessage = "bad \"thing\"\n";

// Operations started so far, gated ones included.
extern std::atomic<int> operations_started;

void hold_at(vantrope::tasks::testing::Gate* gate);

}  // namespace fake_git
