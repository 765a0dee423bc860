#include "lib/run.hpp"
#include "lib/window_part.hpp"
#include "shell/instance_channel_linux.hpp"

extern "C" __attribute__((visibility("default"))) void vantrope_window_main(
    const vantrope_instance_handles* handles) {
  namespace instance = vantrope::shell::instance;
  instance::keep_checked(
      handles == nullptr
          ? nullptr
          : instance::Server::adopt({handles->lock_fd, handles->listen_fd, handles->socket_path}));
  vantrope::detail::run_with({});
}
