#!/usr/bin/env bash
# Installs what is missing, builds the test preset and runs the whole test suite.
# Window tests run on a private headless X server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  ctest --preset ci --timeout 600 "$@"
