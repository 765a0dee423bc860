// The program's entry on Windows: the single-instance check comes first, before COM, the WebView2
// loader and the task runtime, so that a further launch hands over at once. The loader is loaded
// only when the window is made.

#include "lib/config.hpp"
#include "lib/run.hpp"
#include "shell/single_instance_windows.hpp"

namespace vantrope {

void run() {
  shell::instance::check_before_start(kIdentifier);
  detail::run_with({});
}

}  // namespace vantrope
