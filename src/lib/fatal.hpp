#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantrope {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] inline void exit_process(int status) {
  std::fflush(nullptr);
  // Git jobs may still hold blocking workers; nothing is saved, so the process
  // ends here without waiting for them or running destructors.
  std::_Exit(status);
}

// A fatal start-up failure: the report on standard error, then status 101.
[[noreturn]] inline void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  exit_process(kFatalExitStatus);
}

}  // namespace vantrope
