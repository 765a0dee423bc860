#pragma once

// Files dragged onto a window from outside are the shell's to handle, never the page's: a file
// dropped on the web view would otherwise make it navigate to the file and leave the application.
// The page sees nothing of such a drag; the window announces it instead, with these events, to
// native listeners and to the window's own pages. Only drags that carry at least one local file
// are taken; drags inside the page (and of anything else) reach the page as usual.
//
//   "drag-drop://enter" {"paths": [...], "position": {"x", "y"}}  the files came over the window
//   "drag-drop://over"  {"position": {"x", "y"}}                   they moved
//   "drag-drop://drop"  {"paths": [...], "position": {"x", "y"}}  they were dropped
//   "drag-drop://leave" null                                        they left without a drop
//
// Paths are absolute, UTF-8; the position is in CSS pixels from the web view's top-left corner.

#include <string>
#include <string_view>
#include <vector>

namespace vantrope::shell {

class App;

inline constexpr std::string_view kDragEnterEvent = "drag-drop://enter";
inline constexpr std::string_view kDragOverEvent = "drag-drop://over";
inline constexpr std::string_view kDragDropEvent = "drag-drop://drop";
inline constexpr std::string_view kDragLeaveEvent = "drag-drop://leave";

namespace detail {

struct DragPoint {
  double x = 0;
  double y = 0;
};

// The backends' side: each emits to every native listener and to the pages of `window` alone.
void emit_drag_enter(App& app, std::string_view window, const std::vector<std::string>& paths,
                     DragPoint at);
void emit_drag_over(App& app, std::string_view window, DragPoint at);
void emit_drag_drop(App& app, std::string_view window, const std::vector<std::string>& paths,
                    DragPoint at);
void emit_drag_leave(App& app, std::string_view window);

}  // namespace detail
}  // namespace vantrope::shell
