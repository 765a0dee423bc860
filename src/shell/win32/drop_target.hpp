#pragma once

// Files dragged onto a window are the shell's (shell/drag_drop.hpp): the engine is told to take no
// drops from outside, and the shell's own OLE drop target takes the window and the engine's
// windows inside it. Internal to the backend.

#include <memory>

#include "shell/win32/core.hpp"

namespace vantrope::shell::detail {

// Once the window's web view is made, before its first document: the engine's handling of external
// drops goes off and the shell's drop target goes on the window and the engine's windows.
void take_file_drops(const std::shared_ptr<WindowCore>& window);

// While the window and the engine's windows still exist: revokes what take_file_drops registered.
void release_file_drops(WindowCore& window);

}  // namespace vantrope::shell::detail
