#!/usr/bin/env bash
# Builds the program in release configuration and packs it for users: package.sh windows|deb|apt
#   windows  build/packages/vantrope-<version>-setup.exe, the per-user Windows installer
#            (cross-built with mingw-w64 and NSIS, preset windows-release); the program, its
#            uninstaller and the installer are signed when VANTROPE_SIGN_PKCS12 names a
#            certificate (scripts/sign-windows.sh says how), else it says they are not
#   deb      build/packages/vantrope_<version>_<arch>.deb, the Debian package (preset release)
#   apt      adds the Debian packages in build/packages to the apt repository in
#            $VANTROPE_APT_REPO (default build/packages/apt), which is published at
#            $VANTROPE_APT_URL and signed with the key VANTROPE_APT_SIGNING_KEY names
#            (packaging/linux/apt-repository.sh says how)
# The packages carry stripped programs; their symbols go to build/packages/symbols/. Every run
# prints the sizes and SHA-256 sums of the packages in build/packages and writes the sums to
# build/packages/SHA256SUMS. SOURCE_DATE_EPOCH, when not set, is the time of the commit, so that
# every build of one commit gives the same bytes (scripts/reproducible.sh checks it).
# Installs the Debian packages it needs first, as the other scripts do.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/packages
version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "package.sh: not in a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

case ${1:-} in
  windows)
    scripts/install-deps.sh
    scripts/install-deps.sh --windows
    build=build/windows-release
    cmake --preset windows-release >/dev/null
    # Made again every time: whether it is signed, and with what, comes from the environment.
    rm -f "$build/packaging/vantrope-$(version $build)-setup.exe"
    cmake --build --preset windows-release --target vantrope_installer
    mkdir -p "$out/symbols"
    cp "$build/packaging/vantrope-$(version $build)-setup.exe" "$out/"
    cp "$build/src/main/vantrope.exe.debug" "$out/symbols/"
    files=$build/packaging/vantrope-$(version $build)-setup.exe.files
    installed=$(du -cb "$files"/* | tail -n 1 | cut -f 1)
    echo "installed on Windows: $installed bytes (vantrope.exe, WebView2Loader.dll)"
    # What users download and keep stays small: the installer within 4 MB, the program within 6 MB.
    setup_size=$(stat -c %s "$out/vantrope-$(version $build)-setup.exe")
    if ((setup_size > 4000000 || installed > 6000000)); then
      echo "package.sh: too big: installer $setup_size bytes (at most 4000000), installed $installed (at most 6000000)" >&2
      exit 1
    fi
    if [[ -z ${VANTROPE_SIGN_PKCS12:-} ]]; then
      echo "not signed: VANTROPE_SIGN_PKCS12 is not set (see scripts/sign-windows.sh)"
    fi
    ;;
  deb)
    scripts/install-deps.sh
    scripts/install-deps.sh --deb
    cmake --preset release >/dev/null
    cmake --build --preset release
    # CPack stages the install in build/release/cpack and writes the package there.
    rm -f build/release/cpack/*.deb
    (cd build/release && cpack -G DEB -B cpack)
    mkdir -p "$out/symbols"
    cp build/release/cpack/*.deb "$out/"
    objcopy --only-keep-debug build/release/src/main/vantrope "$out/symbols/vantrope.debug"
    objcopy --only-keep-debug build/release/src/lib/*/vantrope/libvantrope-window.so \
      "$out/symbols/libvantrope-window.so.debug"
    ;;
  apt)
    scripts/install-deps.sh --deb
    [[ -n ${VANTROPE_APT_URL:-} ]] ||
      { echo "package.sh apt: set VANTROPE_APT_URL to where the repository is published" >&2; exit 1; }
    shopt -s nullglob
    debs=("$out"/*.deb)
    ((${#debs[@]} > 0)) || { echo "package.sh apt: no package in $out: run package.sh deb first" >&2; exit 1; }
    repo=${VANTROPE_APT_REPO:-$out/apt}
    packaging/linux/apt-repository.sh "$repo" "$VANTROPE_APT_URL" "${debs[@]}"
    echo "apt repository in $repo: publish it at $VANTROPE_APT_URL; users add $repo/vantrope.sources and $repo/vantrope-archive-keyring.gpg"
    ;;
  *)
    echo "usage: $0 windows|deb|apt" >&2
    exit 2
    ;;
esac

# The sums of every package here, as sha256sum -c checks them.
(
  cd "$out"
  shopt -s nullglob
  packages=(*.deb *.exe)
  sha256sum "${packages[@]}" >SHA256SUMS
  echo "packages in $out (bytes, SHA-256):"
  while read -r sum name; do
    printf '%10d  %s  %s\n' "$(stat -c %s "$name")" "$sum" "$name"
  done <SHA256SUMS
)
