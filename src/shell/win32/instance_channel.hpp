#pragma once

// The hand-over between launches of one application on Windows: a named mutex marks the running
// instance, a named pipe carries each later launch's working folder and arguments to it. Both
// names hold the application identifier, the user's SID and the session, so another user (or the
// same user in another session) neither finds nor blocks this one.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell::win32 {

struct Launch {
  std::string cwd;
  std::vector<std::string> args;
};

// The running instance's side: answers hand-overs on a thread of its own until destroyed.
class InstanceServer {
 public:
  using Receiver = std::function<void(Launch)>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Each launch goes to `receive` on the server's thread, in the order they arrived.
  void serve(Receiver receive);

 private:
  friend struct ClaimMaker;
  InstanceServer() = default;
  void loop();

  void* mutex_ = nullptr;  // held for the life of the instance
  void* pipe_ = nullptr;
  std::wstring pipe_name_;
  Receiver receive_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
};

struct Claim {
  enum class Kind {
    instance,     // this launch is the running instance; `server` is set
    handed_over,  // another instance took this launch
    unreachable,  // another instance runs but could not be reached in time: run on its own
  };
  Kind kind = Kind::unreachable;
  std::unique_ptr<InstanceServer> server;
  std::string detail;  // why a launch is unreachable
};

// Becomes the running instance for `identifier`, or hands `self` to the one that is, waiting at
// most `bound` for it to take the launch.
Claim claim(std::string_view identifier, const Launch& self,
            std::chrono::milliseconds bound = std::chrono::seconds(10));

// The names' suffix for this user and session ("S-1-5-21-...-1001.1"), empty when unknown.
std::wstring user_scope();

}  // namespace shell::win32
