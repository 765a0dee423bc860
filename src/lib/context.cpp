#include "lib/context.hpp"

namespace vantrope {

StartupContext build_context(const BuildSettings& settings) {
  return StartupContext{build_config(settings), build_package_info(),
                        build_access_list(web_app_origin(settings))};
}

}  // namespace vantrope
