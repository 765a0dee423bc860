#pragma once

// On Linux the program is two pieces: a small entry (the executable) that
// makes the single-instance check, and the window part, a shared library
// holding the rest of the program with the toolkit and the web engine. The
// entry loads the window part only once the launch goes on, so a further
// launch hands over without loading either. The entry passes the guard it
// took through this one function of the library.

extern "C" {

// The held guard's lock file and listening socket, as descriptors.
struct vantrope_instance_handles {
  int lock_fd;
  int listen_fd;
  const char* socket_path;
};

// Runs the program after the check; never returns. `handles` is null for a
// launch that runs on its own.
using vantrope_window_main_fn = void (*)(const vantrope_instance_handles* handles);

}  // extern "C"

namespace vantrope {
inline constexpr const char* kWindowMainSymbol = "vantrope_window_main";
}  // namespace vantrope
