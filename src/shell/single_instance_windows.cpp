#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/single_instance.hpp"
#include "shell/win32/instance_channel.hpp"
#include "shell/win32/text.hpp"

namespace shell {

struct SingleInstance::Platform {
  std::unique_ptr<win32::InstanceServer> server;
};

SingleInstance::SingleInstance(Handler on_launch)
    : on_launch_(std::move(on_launch)), platform_(std::make_unique<Platform>()) {}

SingleInstance::~SingleInstance() = default;

namespace {

std::string current_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > folder.size()) {
    folder.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  }
  folder.resize(length);
  if (folder.empty())
    return {};
  return win32::narrow(folder);
}

}  // namespace

std::optional<std::string> SingleInstance::start(App& app, const nlohmann::json&) {
  win32::Launch self{current_folder(), app.args()};
  win32::Claim claim = win32::claim(app.config().identifier, self);
  switch (claim.kind) {
    case win32::Claim::Kind::not_taken:
      std::fprintf(stderr, "single instance: %s\n", claim.detail.c_str());
      [[fallthrough]];
    case win32::Claim::Kind::handed_over:
      // This launch is done. Nothing of this process is worth tearing down, and no destructor
      // may turn status 0 into a crash.
      std::fflush(nullptr);
      std::_Exit(0);
    case win32::Claim::Kind::unreachable:
      std::fprintf(stderr, "single instance: %s; running on its own\n", claim.detail.c_str());
      return std::nullopt;
    case win32::Claim::Kind::instance:
      break;
  }
  app_ = app;
  platform_->server = std::move(claim.server);
  // Hand-overs arrive on the server's thread; the handler runs on the window thread.
  platform_->server->serve([this](win32::Launch launch) {
    app_->post([this, launch = std::move(launch)] { deliver(launch.args, launch.cwd); });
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
