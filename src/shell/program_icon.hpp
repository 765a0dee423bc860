#pragma once

#include <optional>

#include "shell/config.hpp"

namespace vantrope::shell {

// The default icon of the program's windows, as top-down RGBA rows: on Windows the program's own
// icon (icon group 32512 of the executable) at the system's icon size (SM_CXICON), nothing when
// the executable carries none; elsewhere nothing, since the desktop entry names the icon.
std::optional<Image> load_program_icon();

}  // namespace vantrope::shell
