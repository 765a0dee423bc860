#pragma once

#include <string_view>

namespace shell {

// The page's side of the call bridge, run in every frame before the page's
// own scripts. It publishes window.__vantrope__ with
//   invoke(command, args) -> Promise  (args: a JSON-able object, or an
//                                      ArrayBuffer / typed array of bytes)
//   listen(event, callback) -> Promise<unlisten function>
// and talks to the shell only through a MessagePort that it hands to the
// shell's own script of the same frame.
std::string_view page_bridge_script();

}  // namespace shell
