#!/usr/bin/env bash
# Signing of the Windows files with a throw-away certificate authority:
#   windows-signing-test.sh PROGRAM LOADER PROBE STANDIN WORK_DIR
# Makes a CA and a code-signing certificate issued by it (a PKCS#12 file with a password, kept in
# a file), makes the installer with them as scripts/package.sh windows does, and checks with
# osslsigncode against that CA: the installer, the program it carries and the uninstaller it
# writes are signed (SHA-256) by that certificate and time-stamped by a time-stamp server (RFC
# 3161) of the same CA on 127.0.0.1, and the signed program is the built one plus its signature. The signed installer then goes through the installer's whole test under wine
# (windows-installer-test.sh, with PROBE and STANDIN), the signed program's sign-in hand-over
# included. No secret shows in what the build prints; a wrong password makes no installer;
# without a certificate the installer is unsigned.
set -euo pipefail

program=$(realpath "$1") loader=$(realpath "$2") probe=$(realpath "$3") standin=$(realpath "$4")
work=$(realpath -m "$5")
root=$(cd "$(dirname "$0")/../.." && pwd)
make_installer=$root/packaging/windows/make-installer.sh

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "-- a throw-away CA and code-signing certificate"
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" >password
chmod 600 password
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Vantrope Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Vantrope Test Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password -out signer.p12
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Vantrope Test Time Stamps" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile tsa.ext -out tsa.pem 2>/dev/null
rm signer.key ca.key

echo "-- an RFC 3161 time-stamp server on 127.0.0.1"
echo 01 >tsa.serial
cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
certs = $work/ca.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
python3 - "$work/tsa.cnf" "$work/tsa.port" <<'PY' &
# Answers time-stamp queries with openssl ts until stopped, and stops itself after 15 minutes.
import http.server, os, subprocess, sys, tempfile, threading
class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        with tempfile.NamedTemporaryFile() as query:
            query.write(self.rfile.read(int(self.headers["Content-Length"])))
            query.flush()
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", query.name],
                                   capture_output=True).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
httpd = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
threading.Timer(900, httpd.shutdown).start()
httpd.serve_forever()
PY
tsa=$!
trap 'kill $tsa 2>/dev/null || true' EXIT
for ((i = 0; i < 100; i++)); do
  [[ -s tsa.port ]] && break
  sleep 0.1
done
[[ -s tsa.port ]] || fail "the time-stamp server did not start"

# Checks one file's signature, and its time stamp, against the throw-away CA.
verify() {
  local file=$1 what=$2
  osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in "$file" >verify.out 2>&1 || {
    cat verify.out >&2
    fail "$what: the signature does not verify against the test CA"
  }
  grep -q "Message digest algorithm *: SHA256" verify.out || { cat verify.out >&2; fail "$what: not SHA-256"; }
  grep -q "Subject: /CN=Vantrope Test Signer" verify.out || { cat verify.out >&2; fail "$what: not our signer"; }
  grep -q "Timestamp Server Signature verification: ok" verify.out || { cat verify.out >&2; fail "$what: no time stamp"; }
}
unsigned() {
  ! osslsigncode verify -CAfile ca.pem -in "$1" >verify.out 2>&1 || fail "$1 is signed"
  grep -q "No signature found" verify.out || { cat verify.out >&2; fail "$1: unexpected answer"; }
}
build() {
  "$make_installer" "$1" 0.1.0 "$program" "$loader" "$root/icons/icon.ico" https://example.invalid/ >"$1.log" 2>&1
}

echo "-- signed installer"
export VANTROPE_SIGN_PKCS12=$work/signer.p12 VANTROPE_SIGN_PASSWORD_FILE=$work/password
export VANTROPE_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(cat tsa.port)/
build signed-setup.exe || { cat signed-setup.exe.log >&2; fail "the signed build failed"; }
! grep -rqF "$password" signed-setup.exe.log || fail "the password shows in the build's output"
verify signed-setup.exe "the installer"
verify signed-setup.exe.files/vantrope.exe "the program"
# Signing pads the file to 8 bytes, appends the signature and sets the header's checksum field;
# with the signature taken off again, nothing else may differ.
osslsigncode remove-signature -in signed-setup.exe.files/vantrope.exe -out unsigned.exe >/dev/null
python3 - "$program" unsigned.exe <<'PY' || fail "the signed program is not the built one with a signature added"
import struct, sys
built, unsigned = (open(name, "rb").read() for name in sys.argv[1:])
checksum = struct.unpack_from("<I", built, 0x3C)[0] + 24 + 64
padding = unsigned[len(built):]
blank = lambda data: data[:checksum] + bytes(4) + data[checksum + 4 : len(built)]
sys.exit(0 if blank(built) == blank(unsigned) and len(padding) < 8 and not any(padding) else 1)
PY

echo "-- the signed installer under wine"
"$root/tests/packaging/windows-installer-test.sh" signed-setup.exe signed-setup.exe.files/vantrope.exe \
  "$loader" "$probe" "$standin" "$work/wine" "$work/installed"
verify installed/vantrope.exe "the installed program"
verify installed/uninstall.exe "the uninstaller"

echo "-- a wrong password"
printf 'not-the-password\n' >wrong-password
status=0
VANTROPE_SIGN_PASSWORD_FILE=$work/wrong-password build wrong-setup.exe || status=$?
((status != 0)) || fail "the build with a wrong password succeeded"
[[ ! -e wrong-setup.exe ]] || fail "the build with a wrong password left an installer"

echo "-- no certificate"
unset VANTROPE_SIGN_PKCS12 VANTROPE_SIGN_PASSWORD_FILE VANTROPE_SIGN_TIMESTAMP_URL
build unsigned-setup.exe || { cat unsigned-setup.exe.log >&2; fail "the unsigned build failed"; }
unsigned unsigned-setup.exe
cmp "$program" unsigned-setup.exe.files/vantrope.exe || fail "the unsigned installer's program is not the built one"

rm -rf "$work"
echo "PASS"
