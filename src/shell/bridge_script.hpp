#pragma once

#include <string_view>

namespace shell {

// The page's side of the call bridge, run in every frame before the page's
// own scripts. It publishes window.__vantrope__ with
//   invoke(command, args) -> Promise  (args: a JSON-able value, or an
//                                      ArrayBuffer / typed array of bytes;
//                                      arguments JSON cannot carry whole are
//                                      refused at once)
//   listen(event, callback) -> Promise<unlisten function>
// and talks to the shell only through events on its own window, which the
// shell's own script of the same frame handles: a call goes as the JSON text
// of its arguments (or their bytes), so it always reaches that script.
std::string_view page_bridge_script();

}  // namespace shell
