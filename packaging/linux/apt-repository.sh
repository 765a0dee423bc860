#!/usr/bin/env bash
# Adds Debian packages to a signed apt repository and writes what a user needs to follow it:
#   apt-repository.sh REPO_DIR URL PACKAGE.deb...
# REPO_DIR is the repository as it is published at URL; it may already hold earlier versions,
# which stay in pool/ so that users can go back. Written there:
#   pool/main/v/vantrope/*.deb, dists/stable/{Release,InRelease,Release.gpg},
#   dists/stable/main/binary-<arch>/Packages{,.gz,.xz}     the repository, for apt
#   vantrope-archive-keyring.gpg                            the public key users install
#   vantrope.sources                                        the entry users add to apt's sources
# The signing key comes from the environment, so that no secret is on a command line:
#   VANTROPE_APT_SIGNING_KEY            file with the secret OpenPGP key (armoured or not)
#   VANTROPE_APT_SIGNING_PASSWORD_FILE  file whose first line is its passphrase (unset: none)
set -euo pipefail

fail() {
  echo "apt-repository.sh: $*" >&2
  exit 1
}
(($# >= 3)) || fail "usage: $0 REPO_DIR URL PACKAGE.deb..."
repo=$(realpath -m "$1") url=${2%/}
shift 2
[[ -n ${VANTROPE_APT_SIGNING_KEY:-} ]] || fail "VANTROPE_APT_SIGNING_KEY is not set"
[[ -r $VANTROPE_APT_SIGNING_KEY ]] || fail "cannot read $VANTROPE_APT_SIGNING_KEY"
suite=stable component=main

# A keyring of its own for this run, gone when it ends.
export GNUPGHOME
GNUPGHOME=$(mktemp -d)
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$GNUPGHOME"' EXIT
gpg_batch=(gpg --batch --quiet --yes --pinentry-mode loopback)
if [[ -n ${VANTROPE_APT_SIGNING_PASSWORD_FILE:-} ]]; then
  gpg_batch+=(--passphrase-file "$VANTROPE_APT_SIGNING_PASSWORD_FILE")
fi
"${gpg_batch[@]}" --import "$VANTROPE_APT_SIGNING_KEY" 2>/dev/null || fail "cannot import the signing key"
key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
[[ -n $key ]] || fail "$VANTROPE_APT_SIGNING_KEY holds no secret key"

pool=$repo/pool/$component/v/vantrope
mkdir -p "$pool"
for deb in "$@"; do
  [[ $(dpkg-deb -f "$deb" Package) == vantrope ]] || fail "$deb is not the vantrope package"
  # Debian's file name, which apt-ftparchive --arch goes by: <package>_<version without epoch>_<arch>.deb
  version=$(dpkg-deb -f "$deb" Version)
  cp "$deb" "$pool/vantrope_${version#*:}_$(dpkg-deb -f "$deb" Architecture).deb"
done

cd "$repo"
rm -rf "dists/$suite"
archs=$(for deb in pool/"$component"/v/vantrope/*.deb; do dpkg-deb -f "$deb" Architecture; done | sort -u)
for arch in $archs; do
  dir=dists/$suite/$component/binary-$arch
  mkdir -p "$dir"
  apt-ftparchive --arch "$arch" packages "pool/$component" >"$dir/Packages"
  gzip -9 -n -k "$dir/Packages"
  xz -k "$dir/Packages"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=Vantrope -o APT::FTPArchive::Release::Label=Vantrope \
  -o APT::FTPArchive::Release::Suite="$suite" -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Components="$component" \
  -o APT::FTPArchive::Release::Architectures="$(echo $archs)" \
  release "dists/$suite" >"$repo/Release.tmp"
mv "$repo/Release.tmp" "dists/$suite/Release"
"${gpg_batch[@]}" --local-user "$key" --digest-algo SHA512 --clearsign \
  -o "dists/$suite/InRelease" "dists/$suite/Release" || fail "signing the repository failed"
"${gpg_batch[@]}" --local-user "$key" --digest-algo SHA512 --detach-sign --armor \
  -o "dists/$suite/Release.gpg" "dists/$suite/Release" || fail "signing the repository failed"

gpg --batch --export "$key" >vantrope-archive-keyring.gpg
cat >vantrope.sources <<SOURCES
Types: deb
URIs: $url/
Suites: $suite
Components: $component
Signed-By: /usr/share/keyrings/vantrope-archive-keyring.gpg
SOURCES
