#include "lib/run.hpp"

int main() {
  vantrope::run();
}
