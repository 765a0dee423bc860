#!/usr/bin/env bash
# Runs one Windows executable under wine, in a private prefix: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
# CMake uses it as the cross build's emulator, so ctest runs the Windows tests through it.
#
# The prefix is made once (the first run after a clean build takes some seconds) and a persistent
# wineserver is started for it, so every later run starts at once. `wine-run.sh PREFIX_DIR --stop`
# ends that wineserver; scripts/test-windows.sh does so after the tests.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 PREFIX_DIR PROGRAM [ARGS...] | $0 PREFIX_DIR --stop" >&2
  exit 2
fi

prefix=$(realpath -m "$1")
shift

wine_dir=/usr/lib/wine
wine=$wine_dir/wine64
wineserver=$wine_dir/wineserver
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)

export WINEPREFIX=$prefix
export WINEARCH=win64
# Quiet and headless: no wine debug chatter in test output, no display, and no prompts to install
# the Mono and Gecko add-ons while the prefix is made. Without a display driver no window can be
# made at all (a message box returns at once), which the shell's unit tests rely on.
#
# VANTROPE_WINE_NULL_DISPLAY=1, given when the prefix is made, gives its programs wine's null
# display driver instead: windows are made and keep their state, so a test can find a program's
# dialog, read it and close it, but nothing is drawn and no X server is involved. Such a prefix
# serves only the tests that ask for it.
#
# Of wine's own debug output only the loader's errors are kept (a DLL that can't be found or fails
# to start, on channel "module"): with every channel off wine says nothing at all when a program
# can't start. Unhandled exceptions are reported whatever the setting.
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [[ $1 == --stop ]]; then
  [[ -d $prefix ]] && "$wineserver" -k 2>/dev/null || true
  exit 0
fi

# Makes the prefix; wine's own output goes to $prefix.log, shown only if making it fails.
make_prefix() {
  rm -rf "$prefix"
  "$wine" wineboot --init &&
    # No crash debugger: winedbg would inherit a crashing child's pipe ends and hold its parent's
    # reads open, and it would print pages of backtrace for tests that crash on purpose.
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f &&
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f &&
    if [[ ${VANTROPE_WINE_NULL_DISPLAY:-} == 1 ]]; then
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
    fi &&
    "$wineserver" -w
}

mkdir -p "$(dirname "$prefix")"
{
  # Parallel ctest jobs must not make the prefix twice or race to start the server.
  flock 9
  if [[ ! -f $prefix/.vantrope-ready ]]; then
    # A failed try is made once more from scratch, with any server it left ended; if that fails
    # too, wine's own words go to the caller, so a test that could not start says why.
    if ! make_prefix </dev/null >"$prefix.log" 2>&1 9>&-; then
      echo "wine-run.sh: making the wine prefix failed; trying once more" >&2
      "$wineserver" -k </dev/null >/dev/null 2>&1 9>&- || true
      if ! make_prefix </dev/null >>"$prefix.log" 2>&1 9>&-; then
        echo "wine-run.sh: could not make the wine prefix $prefix; wine said:" >&2
        cat "$prefix.log" >&2
        exit 1
      fi
    fi
    touch "$prefix/.vantrope-ready"
  fi
  # A persistent server (the value is how long it stays after the last client, in seconds):
  # without it every run waits for the server and wine's services to start and stop again.
  # Neither it nor the services may keep the lock or the caller's output open for their whole
  # life (ctest would wait for them), so they start here with none of it; the server returns 0
  # only when it was not running yet.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$prefix.lock"

# Wine's exit status is the low byte of the program's exit code or of the status that ended it;
# named here, so that a failure that printed nothing still says how it ended.
status=0
"$wine" "$@" || status=$?
if ((status != 0)); then
  echo "wine-run.sh: $(basename "$1") ended with status $status" >&2
fi
exit "$status"
