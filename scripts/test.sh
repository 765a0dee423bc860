#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' formatting, builds with
# warnings as errors and runs every test: the Linux build (window tests on a private headless X server), the Debian
# package and its apt repository, the Windows cross build and its installer (signed, too) under
# wine, the double builds that show both packages reproducible, the tests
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

# The Debian package, from a release build of the program; its apt repository followed by apt; a
# second build of the commit in another folder gives the same package.
scripts/package.sh deb
tests/packaging/deb-test.sh build/release
tests/packaging/apt-repository-test.sh "build/packages/vantrope_$(
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)_$(dpkg --print-architecture).deb"
scripts/reproducible.sh deb

# The Windows build's tests, its installer's and its signing's under wine; then the release
# installer, built twice in different folders, gives the same bytes.
scripts/test-windows.sh
scripts/reproducible.sh windows
scripts/sanitize.sh asan
scripts/fuzz.sh 10
