#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrope::process {

// How a child is started. The program is given by bare name (looked up through
// PATH) or by a path holding a separator (used as it is).
struct Options {
  // Current directory of the child only; empty keeps the caller's.
  std::string working_folder;
  // Set in the child's environment on top of the caller's, replacing any
  // inherited value of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // Once the child itself has ended, how long to keep reading output that
  // something it left behind (a background helper holding the pipes) may still
  // write. After that the run answers with what it has.
  std::chrono::milliseconds drain_after_exit{1500};
};

struct Result {
  enum class Status {
    not_started,  // the program could not be started; see start_error
    exited,       // ended normally; see exit_code
    signalled,    // ended by the system or another process; see signal_name
  };
  Status status = Status::not_started;

  // not_started: whether the failure was of the "no such program" kind, and
  // the system's description of it.
  bool not_found = false;
  std::string start_error;

  int exit_code = 0;
  int signal_number = 0;
  std::string signal_name;

  // Everything the child wrote, byte for byte.
  std::string out;
  std::string err;
  // True when output was still held open after the child ended and the wait
  // for it ran out.
  bool output_abandoned = false;
};

// Starts `program` with `args` (everything after the program name, each passed
// as one argument; no shell), standard input from the null device, standard
// output and standard error captured whole, and waits for it to end. Safe to
// call from many threads at once; the caller's own state (current directory,
// environment, descriptors) is never changed. A program name, argument, working
// folder or environment entry holding a NUL is refused unstarted (the system
// would take only the text before it).
Result run(std::string_view program, std::span<const std::string> args, const Options& options);

}  // namespace vantrope::process
