#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "process/own_program.hpp"
#include "shell/single_instance.hpp"
#include "shell/single_instance_windows.hpp"
#include "shell/win32/instance_channel.hpp"
#include "shell/win32/text.hpp"

namespace vantrope::shell {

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

// Ends the process when another instance is reached; the guard's server when this launch is the
// instance; null when it runs on its own.
std::unique_ptr<win32::InstanceServer> claim_or_end(std::string_view identifier,
                                                    const std::vector<std::string>& args) {
  win32::Claim claim = win32::claim(identifier, win32::Launch{current_folder(), args});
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
      return nullptr;
    case win32::Claim::Kind::instance:
      break;
  }
  return std::move(claim.server);
}

// The check the program's entry made, kept until the facility starts: the guard's server, or
// null when the launch runs on its own.
std::optional<std::unique_ptr<win32::InstanceServer>>& kept_check() {
  static std::optional<std::unique_ptr<win32::InstanceServer>> kept;
  return kept;
}

}  // namespace

namespace instance {

std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (argv == nullptr)
    return out;
  for (int i = 0; i < count; ++i)
    out.push_back(win32::narrow(argv[i]));
  LocalFree(argv);
  // The program's own path as the system knows it, whatever the launcher wrote first.
  std::error_code error;
  const std::filesystem::path self = process::own_program(error);
  if (!error) {
    if (out.empty())
      out.emplace_back();
    out.front() = win32::narrow(self.wstring());
  }
  return out;
}

void check_before_start(std::string_view identifier) {
  kept_check() = claim_or_end(identifier, own_arguments());
}

}  // namespace instance

std::optional<std::string> SingleInstance::start(App& app, const nlohmann::json&) {
  std::unique_ptr<win32::InstanceServer> server;
  if (kept_check()) {
    server = std::move(*kept_check());
    kept_check().reset();
  } else {
    server = claim_or_end(app.config().identifier, app.args());
  }
  if (!server)
    return std::nullopt;
  app_ = app;
  platform_->server = std::move(server);
  // Hand-overs arrive on the server's thread; the handler runs on the window thread.
  platform_->server->serve([this](win32::Launch launch) {
    app_->post([this, launch = std::move(launch)] { deliver(launch.args, launch.cwd); });
  });
  return std::nullopt;
}

}  // namespace vantrope::shell
