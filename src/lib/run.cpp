#include "lib/run.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "lib/command_table.hpp"
#include "lib/fatal.hpp"
#include "lib/sign_in_handoff.hpp"
#include "lib/startup_thread.hpp"
#include "shell/deep_link.hpp"
#include "shell/dialog.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance.hpp"
#include "tasks/runtime.hpp"

namespace vantrope {

shell::NewWindowResponse handle_new_window(shell::App app, const url::Url& address) {
  if (address.scheme == "http" || address.scheme == "https") {
    const std::string text = address.href();
    auto* opener = app.facility<shell::Opener>();
    std::optional<std::string> error =
        opener ? opener->open_url(text) : std::optional<std::string>("the opener is not running");
    if (error)
      std::fprintf(stderr, "couldn't open %s in the browser: %s\n", text.c_str(), error->c_str());
  }
  return shell::NewWindowResponse::Deny;
}

std::optional<std::string> setup_app(shell::App& app) {
  app.listen("deep-link://new-url", on_new_url_event{app});

  const shell::Config& config = app.config();
  if (config.windows.empty())
    return "no window in " + std::string(kConfigSourceName);
  shell::WindowConfig window = config.windows.front();
  auto created = app.create_window(
      window, [app](const url::Url& address) { return handle_new_window(app, address); });
  if (!created)
    return created.error();
  return std::nullopt;
}

namespace detail {

void run_with(const StartupSeams& seams) {
  // Lives as long as the process: command tasks may still run when the event
  // loop ends, and the process ends without tearing it down.
  auto* runtime = new tasks::Runtime();

  shell::Builder builder;
  builder.facility(std::make_unique<shell::SingleInstance>(on_second_launch))
      .facility(std::make_unique<shell::DeepLink>())
      // Links that open a new window go the engine's way to handle_new_window: the opener's
      // commands, which the interception would call, are the access list's to refuse.
      .facility(std::make_unique<shell::Opener>(shell::Opener::Options{.intercept_links = false}))
      .facility(std::make_unique<shell::Dialog>())
      .invoke_handler(command_table(*runtime));
  builder.setup(setup_app);
  if (seams.extend_builder)
    seams.extend_builder(builder);

  std::optional<StartupContext> context;
  std::string context_error;
  auto thread_error = run_on_thread_with_stack(seams.startup_stack_size, [&] {
    try {
      context = seams.build_context();
    } catch (const std::exception& e) {
      context_error = e.what();
    } catch (...) {
      context_error = "unknown error";
    }
  });
  if (thread_error)
    fatal("unable to create thread with 8MiB stack: " + *thread_error);
  if (!context)
    fatal("failed to build the start-up context: " + context_error);

  auto frontend = url::parse(context->config.active_frontend_url());
  if (!frontend)
    fatal("failed to build the start-up context: the front-end address is not a URL");
  // A top-level page the access list admits in its window may offer downloads, and may open
  // addresses in the browser without the user's click.
  auto page_guard = make_download_guard(context->access, *frontend);
  builder.download_guard(page_guard);
  builder.new_window_guard(page_guard);
  builder.call_guard(make_call_guard(std::move(context->access), std::move(*frontend)));
  auto app = builder.build(std::move(context->config));
  if (!app)
    fatal("error while running Vantrope: " + app.error());
  auto status = app.value().run();
  if (!status)
    fatal("Failed to setup app: " + status.error());
  exit_process(status.value());
}

}  // namespace detail

}  // namespace vantrope
