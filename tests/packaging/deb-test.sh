#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh deb made from a release build:
#   deb-test.sh BUILD_DIR        (the build folder, e.g. build/release)
# Its name and control fields, that it has no maintainer scripts, its exact contents and that its
# program is the release build's; lintian has nothing to say about it; and dpkg installs it into a
# throw-away root, where the desktop entry, icons, AppStream metadata (valid, naming this version)
# and manual page are in place, and removes it without a trace.
set -euo pipefail

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

version=$(cache CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
deb=$build/cpack/vantrope_${version}_${arch}.deb
[[ -f $deb ]] || fail "no package at $deb"

# What the program shows comes from the web application only in a release build.
[[ $(cache VANTROPE_DEV_BUILD) == OFF ]] || fail "$build is a development build"
[[ $(cache CMAKE_BUILD_TYPE) == Release ]] || fail "$build is not a release build"

echo "-- control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vantrope ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Description | head -n 1) == "desktop app of the Vantrope web application" ]] ||
  fail "Description: $(field Description | head -n 1)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
# Computed from the binary: the libraries the program links, with their versions.
depends=$(field Depends)
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libglib2.0-0; do
  pattern="(^|, )$(sed 's/[.+]/\\&/g' <<<"$lib")( \\(>= [^)]+\\))?(,|$)"
  [[ $depends =~ $pattern ]] || fail "Depends lacks $lib: $depends"
done
# What the engine's sandbox runs, which no library link shows.
for program in bubblewrap xdg-dbus-proxy; do
  [[ $depends =~ (^|, )$program(,|$) ]] || fail "Depends lacks $program: $depends"
done

echo "-- no maintainer scripts"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[[ $control == "control md5sums " ]] || fail "control members: $control"

echo "-- contents"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort >"$work/contents"
cat >"$work/expected" <<EOF
-rw-r--r-- root/root ./usr/share/applications/app.vantrope.desktop
-rw-r--r-- root/root ./usr/share/doc/vantrope/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vantrope/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/app.vantrope.desktop.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/app.vantrope.desktop.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/app.vantrope.desktop.png
-rw-r--r-- root/root ./usr/share/man/man1/vantrope.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/app.vantrope.desktop.metainfo.xml
-rw-r--r-- root/root ./usr/lib/x86_64-linux-gnu/vantrope/libvantrope-window.so
-rwxr-xr-x root/root ./usr/bin/vantrope
EOF
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/contents" || fail "the package's files differ"

echo "-- lintian"
# Nothing at all to say, informational tags included.
lintian --info --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' >"$work/lintian" || true
[[ ! -s $work/lintian ]] || { cat "$work/lintian" >&2; fail "lintian has something to say"; }

echo "-- install into a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Dependencies are checked above; the empty root has none of them.
dpkg_root() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root "$@" >"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }
}
dpkg_root -i "$deb"
[[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' vantrope) == "install ok installed" ]] ||
  fail "dpkg does not list the package as installed"
# The install gives the program its installed run path; its code is the release build's.
for section in .text .rodata; do
  objcopy -O binary --only-section=$section "$build/src/main/vantrope" "$work/built$section"
  objcopy -O binary --only-section=$section "$root/usr/bin/vantrope" "$work/installed$section"
  cmp "$work/built$section" "$work/installed$section" ||
    fail "/usr/bin/vantrope is not the release build's program ($section differs)"
done
# The installed entry finds its window part there: without a display, and with no instance to
# hand over to, it gets as far as the toolkit's start.
mkdir -m 700 "$work/run"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/home" \
  XDG_DATA_HOME="$work/data" timeout 120 "$root/usr/bin/vantrope" >"$work/run.out" 2>&1 || status=$?
[[ $status -eq 101 ]] && grep -qF "failed to initialise GTK" "$work/run.out" || {
  cat "$work/run.out" >&2
  fail "/usr/bin/vantrope does not reach the toolkit through /usr/lib/x86_64-linux-gnu/vantrope (status $status)"
}
strip -o "$work/window.so" "$build/src/lib/x86_64-linux-gnu/vantrope/libvantrope-window.so"
cmp "$work/window.so" "$root/usr/lib/x86_64-linux-gnu/vantrope/libvantrope-window.so" ||
  fail "/usr/lib/x86_64-linux-gnu/vantrope/libvantrope-window.so is not the release build's window part"
entry=$root/usr/share/applications/app.vantrope.desktop
for line in "Exec=vantrope %u" "Icon=app.vantrope.desktop" "MimeType=x-scheme-handler/vantrope;"; do
  grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
done
for size in 32 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/app.vantrope.desktop.png
  file -b "$icon" | grep "PNG image data, $size x $size" >/dev/null || fail "$icon is not a $size-pixel PNG"
done

metainfo=$root/usr/share/metainfo/app.vantrope.desktop.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream" 2>&1 ||
  { cat "$work/appstream" >&2; fail "appstreamcli finds fault with the metainfo"; }
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[[ $release == "$version" ]] || fail "the metainfo's newest release is $release, not $version"
grep -qF "<url type=\"homepage\">https://$(cache VANTROPE_WEB_HOST)/</url>" "$metainfo" ||
  fail "the metainfo does not name the web application's homepage"
man_out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vantrope.1.gz" 2>&1 >/dev/null)
[[ -z $man_out ]] || fail "man warns about the manual page: $man_out"
grep -q "vantrope://auth" <(zcat "$root/usr/share/man/man1/vantrope.1.gz") || fail "the manual page lacks the link argument"

echo "-- remove"
dpkg_root -r vantrope
left=$(cd "$root" && find . -path ./var -prune -o -print | sed '/^\.$/d')
[[ -z $left ]] || fail "left after removal: $left"

echo "PASS"
