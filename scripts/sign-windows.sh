#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256) using osslsigncode:
#   sign-windows.sh FILE...
# The certificate comes from the environment, so that no secret is ever on a command line:
#   VANTROPE_SIGN_PKCS12         PKCS#12 file with the code-signing certificate, its chain and key
#   VANTROPE_SIGN_PASSWORD_FILE  file whose first line is that file's password (read by
#                                osslsigncode itself; unset: the PKCS#12 file has no password)
#   VANTROPE_SIGN_TIMESTAMP_URL  RFC 3161 time-stamp server; without one the signature holds only
#                                until the certificate expires
#   VANTROPE_SIGN_URL            address shown with the signature (unset: none)
set -euo pipefail

fail() {
  echo "sign-windows.sh: $*" >&2
  exit 1
}
(($# > 0)) || fail "usage: $0 FILE..."
[[ -n ${VANTROPE_SIGN_PKCS12:-} ]] || fail "VANTROPE_SIGN_PKCS12 is not set"
[[ -r $VANTROPE_SIGN_PKCS12 ]] || fail "cannot read $VANTROPE_SIGN_PKCS12"

args=(sign -pkcs12 "$VANTROPE_SIGN_PKCS12" -h sha256 -n Vantrope)
if [[ -n ${VANTROPE_SIGN_PASSWORD_FILE:-} ]]; then
  [[ -r $VANTROPE_SIGN_PASSWORD_FILE ]] || fail "cannot read $VANTROPE_SIGN_PASSWORD_FILE"
  args+=(-readpass "$VANTROPE_SIGN_PASSWORD_FILE")
fi
[[ -z ${VANTROPE_SIGN_URL:-} ]] || args+=(-i "$VANTROPE_SIGN_URL")
[[ -z ${VANTROPE_SIGN_TIMESTAMP_URL:-} ]] || args+=(-ts "$VANTROPE_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  rm -f "$file.signed"
  # osslsigncode prints "Succeeded" on success; its errors go to the caller.
  osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null ||
    { rm -f "$file.signed"; fail "signing $file failed"; }
  mv "$file.signed" "$file"
done
