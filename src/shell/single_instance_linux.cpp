#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/single_instance.hpp"
#include "shell/single_instance_unix.hpp"

namespace shell {

struct SingleInstance::Platform {
  std::unique_ptr<instance::Server> server;
};

SingleInstance::SingleInstance(Handler on_launch)
    : on_launch_(std::move(on_launch)), platform_(std::make_unique<Platform>()) {}

SingleInstance::~SingleInstance() = default;

namespace {

std::string startup_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
      return value;
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> SingleInstance::start(App& app, const nlohmann::json&) {
  instance::Launch self;
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  self.args = app.args();
  self.token = startup_token();

  std::string error;
  auto dir = instance::runtime_dir(&error);
  if (!dir) {
    std::fprintf(stderr, "single instance: no private runtime folder (%s); running on its own\n",
                 error.c_str());
    return std::nullopt;
  }
  instance::Claim claim = instance::claim(*dir, app.config().identifier, self);
  switch (claim.kind) {
    case instance::Claim::Kind::instance:
      break;
    case instance::Claim::Kind::not_taken:
      std::fprintf(stderr, "single instance: %s\n", claim.detail.c_str());
      [[fallthrough]];
    case instance::Claim::Kind::handed_over:
      // This launch is done. _exit: nothing of this process is worth
      // tearing down, and no destructor may turn status 0 into a crash.
      std::fflush(nullptr);
      ::_exit(0);
    case instance::Claim::Kind::unreachable:
    case instance::Claim::Kind::unguarded:
      std::fprintf(stderr, "single instance: %s; running on its own\n", claim.detail.c_str());
      return std::nullopt;
  }

  app_ = app;
  platform_->server = std::move(claim.server);
  // The default main context is the one the window thread's loop runs.
  platform_->server->attach(nullptr, [this](instance::Launch launch) {
    if (!launch.token.empty()) {
      // Ends the launcher's busy feedback for the launch that handed over.
      if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_notify_startup_complete(display, launch.token.c_str());
      }
    }
    deliver(launch.args, launch.cwd);
  });
  return std::nullopt;
}

void SingleInstance::deliver(const std::vector<std::string>& args, const std::string& cwd) {
  for (const Observer& observer : observers_) {
    observer(args);
  }
  if (on_launch_ && app_) {
    on_launch_(*app_, args, cwd);
  }
}

}  // namespace shell
