#!/usr/bin/env bash
# Cross-builds the program's Windows parts, their tests and the installer with mingw-w64 and NSIS
# (preset "windows") and runs the tests under wine, in wine prefixes private to build/windows; the
# installer's test (tests/packaging/windows-installer-test.sh) makes a fresh prefix of its own.
# Extra arguments go to ctest.
# The WebView2 SDK is restored from NuGet by the configure step when build/windows lacks it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows
cmake --preset windows >/dev/null
cmake --build --preset windows
# The tests leave a persistent wineserver behind for speed, one per prefix (the program's own test
# has a prefix of its own, where windows can be made); they go when the run ends.
trap 'scripts/wine-run.sh build/windows/wine --stop; scripts/wine-run.sh build/windows/wine-windows --stop' EXIT
ctest --preset windows --timeout 600 "$@"
