#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own:
#   windows-installer-test.sh INSTALLER PROGRAM LOADER PROBE STANDIN PREFIX [KEEP]
# PROGRAM and LOADER are the files the installer ships; PROBE (scheme_handler_probe.exe) stands in
# for the installed program where the test needs a program of its own at the installed path: to
# run the shell's handler check there, and to be the running instance an install must not touch.
# STANDIN is the stand-in WebView2 runtime's loader (tests/e2e/webview2_standin), on which the
# installed program runs its window. KEEP, when given, is a folder that gets a copy of the installed
# files after the first install, for checks of their own (the signing test's).
#
# Silent install; the files, the registry keys and the Start-menu shortcut; the handler check
# against that registration; an install while the program runs changes nothing; an install over an
# older one replaces it; a sign-in link opened through the registration while the installed
# program runs is handed over to it; a silent uninstall leaves the browsing data alone unless asked
# (/REMOVEDATA), and the prefix's files and registry are then as before the first install.
set -euo pipefail

installer=$(realpath "$1") program=$(realpath "$2") loader=$(realpath "$3") probe=$(realpath "$4")
standin=$(realpath "$5") prefix=$(realpath -m "$6") keep=${7:+$(realpath -m "$7")}
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$root/scripts/wine-run.sh
work=$prefix.work

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
W() { "$wine_run" "$prefix" "$@"; }
# A Linux path as the prefix's programs see it (wine maps / to drive Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A folder the shell names, e.g. LOCALAPPDATA, as a Windows and as a Linux path.
shell_folder() { W cmd /c "echo %$1%" | tr -d '\r'; }
unix_path() { W winepath -u "$1" | tr -d '\r'; }
# What the probe at a Windows path answers ("ours" or "not ours").
probe_answer() { { W "$1" || true; } | tr -d '\r'; }

# One registry value's data, as `reg query` prints it; "(Default)" is the key's default value.
reg_value() {
  local key=$1 name=$2 args
  if [[ $name == "(Default)" ]]; then args=(/ve); else args=(/v "$name"); fi
  W reg query "$key" "${args[@]}" 2>/dev/null | tr -d '\r' |
    awk -F '    ' -v name="$name" '$2 == name && $3 ~ /^REG_/ { print $4; found = 1 } END { exit !found }'
}
expect_value() {
  local key=$1 name=$2 want=$3 got
  got=$(reg_value "$key" "$name") || fail "no value '$name' under $key"
  [[ $got == "$want" ]] || fail "$key '$name' is [$got], not [$want]"
}
expect_no_key() { ! W reg query "$1" >/dev/null 2>&1 || fail "$1 is still there"; }

# The prefix's files (with sizes) and its registry, one line per file, key or value, sorted.
# Left out: the temporary folders, where the uninstaller runs a copy of itself that Windows deletes
# at the next start, and wine's own settings, which wine rewrites as programs start. Of the
# machine's system keys only the session manager's, where such deletions wait, is compared: wine
# fills in its display devices there when the first window is made.
snapshot() {
  local out=$1 hive
  find "$prefix/drive_c" -printf '%y %s %P\n' | grep -Ev '^. [0-9]+ (users/[^/]+|windows)/[Tt]emp/' |
    sort >"$out.files"
  : >"$out.reg"
  for hive in HKCU HKLM\\Software 'HKLM\System\CurrentControlSet\Control\Session Manager'; do
    W reg export "$hive" "$(winpath "$work/hive.reg")" /y >/dev/null
    iconv -f UTF-16LE -t UTF-8 "$work/hive.reg" | tr -d '\r' |
      awk '/^\[/ { key = $0 } /^(Windows Registry|$)/ || key ~ /^\[HKEY_CURRENT_USER\\Software\\Wine\\/ { next }
           /^\[/ { print; next } { print key " " $0 }' >>"$out.reg"
  done
  sort -o "$out.reg" "$out.reg"
}
# Fails with the difference when the prefix no longer matches a snapshot.
expect_as() {
  local before=$1 what=$2
  snapshot "$work/now"
  if ! diff -u "$before.files" "$work/now.files" >"$work/diff" ||
    ! diff -u "$before.reg" "$work/now.reg" >>"$work/diff"; then
    cat "$work/diff" >&2
    fail "$what"
  fi
}

# The uninstaller hands over to a copy of itself in the temporary folder and returns at once:
# wait for that copy to finish.
wait_until_gone() {
  local path=$1 i
  for ((i = 0; i < 600; i++)); do
    [[ -e $path ]] || return 0
    sleep 0.2
  done
  fail "$path is still there"
}

"$wine_run" "$prefix" --stop
rm -rf "$prefix" "$prefix.lock" "$work"
mkdir -p "$work"
# The stand-in program that plays the running instance ends once its flag file is gone.
flag=$work/running
trap 'rm -f "$flag"; [[ -z ${first:-} ]] || kill "$first" 2>/dev/null; "$wine_run" "$prefix" --stop' EXIT
W cmd /c exit 0
# Keys every Windows has and a fresh wine prefix lacks; made here so that they are not taken for
# the installer's.
W reg add 'HKCU\Software\Classes' /f >/dev/null
W reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f >/dev/null

local_appdata=$(shell_folder LOCALAPPDATA)
instdir="$local_appdata\\Programs\\Vantrope"
instdir_unix=$(unix_path "$instdir")
shortcut_unix="$(unix_path "$(shell_folder APPDATA)")/Microsoft/Windows/Start Menu/Programs/Vantrope.lnk"
data_unix="$(unix_path "$local_appdata")/app.vantrope.desktop"
scheme='HKCU\Software\Classes\vantrope'
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrope'
command="\"$instdir\\vantrope.exe\" \"%1\""

snapshot "$work/before"
[[ $(probe_answer "$(winpath "$probe")") == "not ours" ]] || fail "the scheme is taken before the install"

echo "-- silent install"
W "$(winpath "$installer")" /S || fail "the silent install ended with status $?"
cmp "$program" "$instdir_unix/vantrope.exe" || fail "vantrope.exe is not the program"
cmp "$loader" "$instdir_unix/WebView2Loader.dll" || fail "WebView2Loader.dll is not the loader"
[[ -s $instdir_unix/uninstall.exe ]] || fail "no uninstaller"
[[ -s $shortcut_unix ]] || fail "no Start-menu shortcut at $shortcut_unix"
# The shortcut's target is kept as a Windows path, in single- or double-byte characters.
{ strings -a "$shortcut_unix" && strings -a -el "$shortcut_unix"; } |
  grep -iF "$instdir\\vantrope.exe" >/dev/null || fail "the shortcut does not start $instdir\\vantrope.exe"
expect_value "$scheme" "URL Protocol" ""
expect_value "$scheme\\DefaultIcon" "(Default)" "\"$instdir\\vantrope.exe\",0"
expect_value "$scheme\\shell\\open\\command" "(Default)" "$command"
expect_value "$uninstall" DisplayName Vantrope
expect_value "$uninstall" DisplayVersion 0.1.0
expect_value "$uninstall" Publisher vantrope
expect_value "$uninstall" DisplayIcon "\"$instdir\\vantrope.exe\",0"
expect_value "$uninstall" InstallLocation "$instdir"
expect_value "$uninstall" UninstallString "\"$instdir\\uninstall.exe\""
expect_value "$uninstall" QuietUninstallString "\"$instdir\\uninstall.exe\" /S"
if [[ -n $keep ]]; then
  rm -rf "$keep"
  cp -r "$instdir_unix" "$keep"
fi

echo "-- the shell's handler check against the registration"
# Windows merges the user's classes (HKCU\Software\Classes) over the machine's in
# HKEY_CLASSES_ROOT, where the association lookup reads; wine 8 shows only the machine's there. So
# the installer's key is copied to the machine's classes for the check, and removed after it.
W reg copy "$scheme" 'HKLM\Software\Classes\vantrope' /s /f >/dev/null
# The check compares the registered command's program with the running one: run it from the
# installed path.
cp "$probe" "$instdir_unix/vantrope.exe"
answer=$(probe_answer "$instdir\\vantrope.exe")
[[ $answer == ours ]] || fail "the installed program's check says [$answer]"
answer=$(probe_answer "$(winpath "$probe")")
[[ $answer == "not ours" ]] || fail "another copy of the program's check says [$answer]"
W reg delete 'HKLM\Software\Classes\vantrope' /f >/dev/null

echo "-- an install while the program runs"
# The installed copy is made to look older, and runs.
W reg add "$uninstall" /v DisplayVersion /t REG_SZ /d 0.0.1 /f >/dev/null
W "$instdir\\vantrope.exe" hold "$(winpath "$flag")" &
holder=$!
for ((i = 0; i < 300; i++)); do
  [[ -e $flag ]] && break
  sleep 0.2
done
[[ -e $flag ]] || fail "the stand-in program did not start"
stamps() { stat -c '%n %z %s' "$instdir_unix"/*; }
stamps >"$work/stamps.before"
status=0
W "$(winpath "$installer")" /S || status=$?
stamps >"$work/stamps.after"
rm -f "$flag"
wait "$holder"
((status != 0)) || fail "the install went on while the program ran"
diff -u "$work/stamps.before" "$work/stamps.after" || fail "files changed while the program ran"
expect_value "$uninstall" DisplayVersion 0.0.1

echo "-- an install over an older one"
W "$(winpath "$installer")" /S || fail "the install over the older one ended with status $?"
cmp "$program" "$instdir_unix/vantrope.exe" || fail "vantrope.exe was not replaced"
expect_value "$uninstall" DisplayVersion 0.1.0

echo "-- a sign-in link opened through the registration while the program runs"
# The installed program on the stand-in WebView2 runtime, in a prefix that can make windows (wine's
# null display driver: nothing drawn) for this step only. The stand-in closes the window once the
# program has navigated twice: to its start page, then to where the link sends it.
cp "$standin" "$instdir_unix/WebView2Loader.dll"
W reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null
"$wine_run" "$prefix" --stop
printf 'wait navigate 2\nclose_window\n' >"$work/standin-script"
VANTROPE_STANDIN_SCRIPT=$(winpath "$work/standin-script") VANTROPE_STANDIN_LOG=$(winpath "$work/standin.log") \
  W "$instdir\\vantrope.exe" >"$work/first.out" 2>&1 &
first=$!
for ((i = 0; i < 300; i++)); do
  grep -qs "WebView.Navigate " "$work/standin.log" && break
  sleep 0.2
done
grep -qs "WebView.Navigate " "$work/standin.log" || { cat "$work/first.out" >&2; fail "the installed program did not start"; }
# As in the handler check, the association is read from the machine's classes under wine.
W reg copy "$scheme" 'HKLM\Software\Classes\vantrope' /s /f >/dev/null
status=0
W start /wait 'vantrope://auth?ticket=abc' || status=$?
W reg delete 'HKLM\Software\Classes\vantrope' /f >/dev/null
((status == 0)) || fail "the launch through the registration ended with status $status"
status=0
wait "$first" || status=$?
first=
((status == 0)) || { cat "$work/first.out" >&2; fail "the running program ended with status $status"; }
grep -q "^WebView.Navigate https://[^/]*/auth/desktop/finish?ticket=abc " "$work/standin.log" || {
  cat "$work/standin.log" >&2
  fail "the running program did not go to the sign-in finishing page"
}
[[ $(grep -c "^loaded into process" "$work/standin.log") == 1 ]] ||
  fail "the launch through the registration loaded the web engine"
! grep "^FAIL" "$work/standin.log" >&2 || fail "the stand-in runtime saw the program misuse it"
W reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null
"$wine_run" "$prefix" --stop

echo "-- silent uninstall keeps the browsing data"
mkdir -p "$data_unix/EBWebView"
echo cookie >"$data_unix/EBWebView/Cookies"
W "$instdir\\uninstall.exe" /S || fail "the silent uninstall ended with status $?"
wait_until_gone "$instdir_unix"
[[ -f $data_unix/EBWebView/Cookies ]] || fail "the uninstall removed the browsing data unasked"
[[ ! -e $shortcut_unix ]] || fail "the shortcut is still there"
expect_no_key "$scheme"
expect_no_key "$uninstall"

echo "-- silent uninstall with /REMOVEDATA"
W "$(winpath "$installer")" /S || fail "the second install ended with status $?"
W "$instdir\\uninstall.exe" /S /REMOVEDATA || fail "the uninstall with /REMOVEDATA ended with status $?"
wait_until_gone "$instdir_unix"
wait_until_gone "$data_unix"
# The restart that deletes the uninstaller's copy, and with it its entry in the registry.
W wineboot -r
expect_as "$work/before" "the prefix differs from before the install"

echo "PASS"
