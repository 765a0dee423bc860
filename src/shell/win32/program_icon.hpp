#pragma once

#include <optional>

#include "shell/config.hpp"

namespace shell {

// The program's icon (icon group 32512 of the executable) at the system's icon size
// (SM_CXICON), as top-down RGBA rows: what the configuration gives as the default window icon.
// Nothing when the executable carries no such icon.
std::optional<Image> load_program_icon();

// The same from the icon group 32512 of `module` (an HMODULE; a data-file module will do) at
// `size` pixels square.
std::optional<Image> load_icon_image(void* module, int size);

}  // namespace shell
