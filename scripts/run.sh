#!/usr/bin/env bash
# Installs what is missing, builds the development build, serves the demo web
# application on http://localhost:3000/ and opens the program's window.
# Extra arguments go to the program (for example a vantrope:// sign-in link).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target vantrope

python3 scripts/serve-demo.py &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

program=(build/dev/src/main/vantrope "$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display: running on a headless X server (xvfb-run)" >&2
  xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "${program[@]}"
else
  "${program[@]}"
fi
