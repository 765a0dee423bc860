#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build, the program and its tests need.
# Packages already present are skipped, so a second run costs only a dpkg query.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev libxtst-dev
  xvfb xauth dbus-x11 dbus-daemon python3 xdotool openssl
  bubblewrap xdg-dbus-proxy
  clang-14 libclang-rt-14-dev clang-format-14
  librsvg2-bin imagemagick icnsutils
)

# The Windows cross build, its installer (NSIS) and its tests under wine (scripts/test-windows.sh),
# and Authenticode signing (osslsigncode; openssl makes the signing test's certificates): asked for
# with --windows, so the Linux build and tests never wait for them.
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis osslsigncode openssl)
# The Debian package (scripts/package.sh deb): dpkg-shlibdeps computes its dependencies, lintian
# checks it, appstreamcli its AppStream metadata. Its apt repository (package.sh apt):
# apt-ftparchive writes it, gnupg signs it. Asked for with --deb.
deb_packages=(dpkg-dev lintian appstream apt-utils gnupg xz-utils)
case ${1:-} in
  --windows) packages=("${windows_packages[@]}") ;;
  --deb) packages=("${deb_packages[@]}") ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
