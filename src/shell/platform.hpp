#pragma once

// What the platform backend provides to the shell's platform-neutral code.
// Internal to the shell.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dialog.hpp"
#include "shell/shell.hpp"

namespace vantrope::shell::platform {

// The version of the shell layer, answered to "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "0.1.0";

using PathsCallback = std::function<void(std::optional<std::vector<std::string>>)>;
// Modal to the window labelled parent_label when it exists.
void show_open_dialog(App& app, const std::string& parent_label, const OpenDialogOptions& options,
                      PathsCallback done);
void show_save_dialog(App& app, const std::string& parent_label, const OpenDialogOptions& options,
                      PathsCallback done);
enum class MessageKind { Message, Ask, Confirm };
void show_message_dialog(App& app, const std::string& parent_label, MessageKind kind,
                         const std::string& title, const std::string& message,
                         std::function<void(bool)> done);

// A built-in window or web-view state query ("plugin:window|title", ...)
// about window w; nothing when the command is not one the backend answers.
std::optional<nlohmann::json> window_query(App& app, Window& w, std::string_view family,
                                           std::string_view command, const nlohmann::json& args);

// Delivers an application event to the listener `handler_id` of one document of window w, and
// only while that document is still there: never to a document that replaced it.
void deliver_to_page(Window& w, const std::string& document, std::uint64_t handler_id,
                     const std::string& event, const std::string& payload_json);

}  // namespace vantrope::shell::platform
