#!/usr/bin/env bash
# Builds the program in release configuration and packs it for users: package.sh windows|deb
#   windows  build/packages/vantrope-<version>-setup.exe, the per-user Windows installer
#            (cross-built with mingw-w64 and NSIS, preset windows-release)
#   deb      build/packages/vantrope_<version>_<arch>.deb, the Debian package (preset release)
# Installs the Debian packages it needs first, as the other scripts do.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/packages
version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
case ${1:-} in
  windows)
    scripts/install-deps.sh
    scripts/install-deps.sh --windows
    cmake --preset windows-release >/dev/null
    cmake --build --preset windows-release --target vantrope_installer
    mkdir -p "$out"
    cp "build/windows-release/packaging/vantrope-$(version build/windows-release)-setup.exe" "$out/"
    ;;
  deb)
    scripts/install-deps.sh
    scripts/install-deps.sh --deb
    cmake --preset release >/dev/null
    cmake --build --preset release
    # CPack stages the install in build/release/cpack and writes the package there.
    rm -f build/release/cpack/*.deb
    (cd build/release && cpack -G DEB -B cpack)
    mkdir -p "$out"
    cp build/release/cpack/*.deb "$out/"
    ;;
  *)
    echo "usage: $0 windows|deb" >&2
    exit 2
    ;;
esac
echo "packages in $out:"
ls -l "$out"
