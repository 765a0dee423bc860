#!/usr/bin/env bash
# The apt repository that packaging/linux/apt-repository.sh writes, followed by apt as a user's
# machine does:  apt-repository-test.sh PACKAGE.deb
# The repository is served on 127.0.0.1; apt-get works in a throw-away root of its own (its own
# configuration, sources, lists, cache and dpkg database, nothing of the machine's). Version A is
# published and installed; version B (the same package with a higher version) is published and
# `apt-get upgrade` brings it. Then a newer version C is published unsigned, and then signed with a
# key the user never added: both are refused, and B stays.
set -euo pipefail

deb=$(realpath "$1")
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
publish=$root_dir/packaging/linux/apt-repository.sh
work=$(mktemp -d)
server=
trap '[[ -z $server ]] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cd "$work"

echo "-- signing keys"
# The repository's key has a passphrase, kept in a file; the other key is one nobody added.
printf 'test passphrase %s\n' "$RANDOM$RANDOM" >passphrase
make_key() {
  local name=$1 home=$work/gpg-$1
  mkdir -m 700 "$home"
  GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase-file passphrase \
    --quick-gen-key "Vantrope $name <$name@example.invalid>" ed25519 sign never 2>/dev/null
  GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase-file passphrase \
    --export-secret-keys --armor >"$name.key"
  GNUPGHOME=$home gpgconf --kill gpg-agent
}
make_key archive
make_key stranger

echo "-- versions A, B and C of the package"
version_a=$(dpkg-deb -f "$deb" Version)
repack() {
  local version=$1
  rm -rf unpacked
  dpkg-deb -R "$deb" unpacked
  sed -i "s/^Version: .*/Version: $version/" unpacked/DEBIAN/control
  dpkg-deb --root-owner-group -Zxz -b unpacked "vantrope_$version.deb" >/dev/null
}
version_b=$version_a.1 version_c=$version_a.2
repack "$version_b"
repack "$version_c"

echo "-- the repository, served on 127.0.0.1"
repo=$work/repo
mkdir -p "$repo"
python3 - "$repo" "$work/port" <<'PY' &
# Serves the folder until stopped, and stops itself after ten minutes in any case.
import functools, http.server, sys, threading
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=sys.argv[1])
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
import os; os.rename(sys.argv[2] + ".tmp", sys.argv[2])
threading.Timer(600, httpd.shutdown).start()
httpd.serve_forever()
PY
server=$!
for ((i = 0; i < 100; i++)); do
  [[ -s port ]] && break
  sleep 0.1
done
[[ -s port ]] || fail "the server did not start"
url=http://127.0.0.1:$(cat port)/

publish_with() {
  local key=$1
  shift
  VANTROPE_APT_SIGNING_KEY=$work/$key.key VANTROPE_APT_SIGNING_PASSWORD_FILE=$work/passphrase \
    "$publish" "$repo" "$url" "$@" || fail "publishing $* failed"
}
publish_with archive "$deb"
for file in dists/stable/InRelease dists/stable/Release.gpg dists/stable/main/binary-amd64/Packages.xz \
  vantrope-archive-keyring.gpg vantrope.sources; do
  [[ -s $repo/$file ]] || fail "the repository lacks $file"
done

echo "-- a throw-away root that follows the repository"
root=$work/root
mkdir -p "$root/etc/apt/sources.list.d" "$root/etc/apt/apt.conf.d" "$root/etc/apt/preferences.d" \
  "$root/etc/apt/trusted.gpg.d" "$root/usr/share/keyrings" "$root/var/lib/apt/lists/partial" \
  "$root/var/cache/apt/archives/partial" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" \
  "$root/var/log/apt"
# The libraries the package depends on are taken as installed: the test is about the repository.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//' | sort -u | while read -r dependency; do
  printf 'Package: %s\nStatus: install ok installed\nVersion: 9999\nArchitecture: %s\nMaintainer: none\nDescription: stand-in\n\n' \
    "$dependency" "$(dpkg-deb -f "$deb" Architecture)"
done >"$root/var/lib/dpkg/status"
# What a user does: the public key in /usr/share/keyrings, the entry in sources.list.d.
cp "$repo/vantrope-archive-keyring.gpg" "$root/usr/share/keyrings/"
sed "s|^Signed-By: /|Signed-By: $root/|" "$repo/vantrope.sources" >"$root/etc/apt/sources.list.d/vantrope.sources"
grep -qxF "URIs: $url" "$root/etc/apt/sources.list.d/vantrope.sources" || fail "the entry does not name $url"
# apt reads this instead of the machine's configuration; dpkg works in the root.
cat >apt.conf <<CONF
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
Debug::NoLocking "true";
APT::Sandbox::User "root";
APT::Get::Assume-Yes "true";
Acquire::Languages "none";
Acquire::http::Proxy "DIRECT";
DPkg::Options { "--root=$root"; "--admindir=$root/var/lib/dpkg"; "--force-not-root"; "--log=$work/dpkg.log"; };
CONF
export APT_CONFIG=$work/apt.conf
unset http_proxy HTTP_PROXY
installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' vantrope 2>/dev/null || true; }
apt_get() { apt-get -q "$@" >"$work/apt.out" 2>&1 || { cat "$work/apt.out" >&2; fail "apt-get $*"; }; }

echo "-- version A installs"
apt_get update
apt_get install vantrope
[[ $(installed) == "install ok installed $version_a" ]] || fail "after the install: $(installed)"
[[ -x $root/usr/bin/vantrope ]] || fail "no /usr/bin/vantrope in the root"

echo "-- version B is published; apt-get upgrade brings it"
publish_with archive "vantrope_$version_b.deb"
apt_get update
apt_get upgrade
[[ $(installed) == "install ok installed $version_b" ]] || fail "after the upgrade: $(installed)"

# A later version that apt must not take: the update says why it keeps the lists it had (an
# error for a repository that was signed and no longer is, a warning for an unknown key), and
# upgrade keeps B.
expect_refused() {
  local what=$1 reason=$2
  apt-get -q update >apt.out 2>&1 || true
  grep -qE "$reason" apt.out || { cat apt.out >&2; fail "apt-get update did not refuse the $what repository for '$reason'"; }
  apt-get -q upgrade >apt.out 2>&1 || true
  [[ $(installed) == "install ok installed $version_b" ]] || fail "after the $what repository: $(installed)"
}

echo "-- an unsigned repository is refused"
publish_with archive "vantrope_$version_c.deb"
rm "$repo/dists/stable/InRelease" "$repo/dists/stable/Release.gpg"
expect_refused unsigned "is (not|no longer) signed"

echo "-- a repository signed with another key is refused"
publish_with stranger "vantrope_$version_c.deb"
expect_refused "wrongly signed" "NO_PUBKEY"

echo "PASS"
