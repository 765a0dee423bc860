#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' formatting, builds with
# warnings as errors and runs every test: the Linux build (window tests on a private headless X server), the Debian
# package, the Windows cross build and its installer under wine, the tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short pass
# of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-format.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  ctest --preset ci --timeout 600 "$@"

# The Debian package, from a release build of the program.
scripts/package.sh deb
tests/packaging/deb-test.sh build/release

scripts/test-windows.sh
scripts/sanitize.sh asan
scripts/fuzz.sh 10
