#include "shell/drag_drop.hpp"

#include <nlohmann/json.hpp>

#include "shell/dispatch.hpp"

namespace vantrope::shell::detail {
namespace {

nlohmann::json position(DragPoint at) {
  return {{"x", at.x}, {"y", at.y}};
}

void emit_to(App& app, std::string_view window, std::string_view event,
             const nlohmann::json& payload) {
  // A name that is not UTF-8 can reach us on Linux; it is written with U+FFFD, never thrown on.
  services(app).events.emit(
      app, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), window);
}

}  // namespace

void emit_drag_enter(App& app, std::string_view window, const std::vector<std::string>& paths,
                     DragPoint at) {
  emit_to(app, window, kDragEnterEvent, {{"paths", paths}, {"position", position(at)}});
}

void emit_drag_over(App& app, std::string_view window, DragPoint at) {
  emit_to(app, window, kDragOverEvent, {{"position", position(at)}});
}

void emit_drag_drop(App& app, std::string_view window, const std::vector<std::string>& paths,
                    DragPoint at) {
  emit_to(app, window, kDragDropEvent, {{"paths", paths}, {"position", position(at)}});
}

void emit_drag_leave(App& app, std::string_view window) {
  emit_to(app, window, kDragLeaveEvent, nullptr);
}

}  // namespace vantrope::shell::detail
