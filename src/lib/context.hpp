#pragma once

#include "lib/access.hpp"
#include "lib/config.hpp"
#include "shell/config.hpp"

namespace vantrope {

// Everything the shell is given at start-up, built once and only read afterwards.
struct StartupContext {
  shell::Config config;
  PackageInfo package;
  AccessList access;
};

// Pure: the same record every time. Throws if a fixed value fails to parse.
StartupContext build_context(const BuildSettings& settings = compiled_build_settings());

}  // namespace vantrope
