#include <gdk/gdk.h>

#include "shell/instance_channel_linux.hpp"
#include "shell/single_instance.hpp"

namespace vantrope::shell {

struct SingleInstance::Platform {
  std::unique_ptr<instance::Server> server;
};

SingleInstance::SingleInstance(Handler on_launch)
    : on_launch_(std::move(on_launch)), platform_(std::make_unique<Platform>()) {}

SingleInstance::~SingleInstance() = default;

std::optional<std::string> SingleInstance::start(App& app, const nlohmann::json&) {
  // The program's entry has usually made the check already, before the
  // toolkit was loaded; otherwise it is made here.
  std::unique_ptr<instance::Server> server;
  if (auto checked = instance::take_checked())
    server = std::move(*checked);
  else
    server = instance::check(app.config().identifier, instance::this_launch(app.args()));
  if (!server)
    return std::nullopt;

  app_ = app;
  platform_->server = std::move(server);
  // The default main context is the one the window thread's loop runs.
  platform_->server->attach(nullptr, [this](instance::Launch launch) {
    if (!launch.token.empty()) {
      // Ends the launcher's busy feedback for the launch that handed over.
      if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_notify_startup_complete(display, launch.token.c_str());
    }
    deliver(launch.args, launch.cwd);
  });
  return std::nullopt;
}

}  // namespace vantrope::shell
