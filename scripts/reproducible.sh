#!/usr/bin/env bash
# Checks that two builds of the current commit in different folders give the same bytes:
#   reproducible.sh deb|windows
# The first build is scripts/package.sh in this checkout, the second the same script in a copy of
# the commit (git archive) under build/reproducible/, a folder of another name and depth, with no
# compiler cache. Compared: the Debian package, or the Windows installer, the program it carries
# and the program's symbols. On a difference it shows what differs (diffoscope when installed)
# and fails. The checkout must be the commit: uncommitted changes to tracked files stop it.
# Unsigned builds only: a signature holds the time it was made.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case $kind in
  deb | windows) ;;
  *)
    echo "usage: $0 deb|windows" >&2
    exit 2
    ;;
esac
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "reproducible.sh: the checkout has uncommitted changes; commit them first" >&2
  exit 1
fi
unset VANTROPE_SIGN_PKCS12 CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

scripts/package.sh "$kind"

copy=build/reproducible/$kind/second-build-of-$(git rev-parse --short HEAD)
rm -rf "build/reproducible/$kind"
mkdir -p "$copy"
git archive HEAD | tar -x -C "$copy"
if [[ $kind == windows ]]; then
  # The WebView2 SDK that this checkout's configure step restored, rather than a second download.
  mkdir -p "$copy/build/windows-release/nuget"
  cp -r build/windows-release/nuget/packages "$copy/build/windows-release/nuget/"
fi
(cd "$copy" && scripts/package.sh "$kind" >build.log 2>&1) || {
  tail -n 50 "$copy/build.log" >&2
  echo "reproducible.sh: the second build failed (log: $copy/build.log)" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/$([[ $kind == deb ]] && echo release || echo windows-release)/CMakeCache.txt)
if [[ $kind == deb ]]; then
  files=("build/packages/vantrope_${version}_$(dpkg --print-architecture).deb")
else
  files=("build/packages/vantrope-$version-setup.exe"
    "build/windows-release/packaging/vantrope-$version-setup.exe.files/vantrope.exe"
    "build/packages/symbols/vantrope.exe.debug")
fi
differ=0
for file in "${files[@]}"; do
  if cmp -s "$file" "$copy/$file"; then
    echo "same: $file ($(stat -c %s "$file") bytes, sha256 $(sha256sum "$file" | cut -d ' ' -f 1))"
  else
    differ=1
    echo "DIFFERENT: $file and $copy/$file"
    if command -v diffoscope >/dev/null; then
      diffoscope "$file" "$copy/$file" | head -n 200 || true
    else
      cmp -l "$file" "$copy/$file" | head -n 20 || true
    fi
  fi
done
((differ == 0)) || exit 1
rm -rf "build/reproducible/$kind"
echo "PASS: two builds of $(git rev-parse --short HEAD) in different folders are identical"
