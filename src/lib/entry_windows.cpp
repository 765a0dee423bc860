#include "lib/run.hpp"

namespace vantrope {

void run() {
  detail::run_with({});
}

}  // namespace vantrope
