#!/usr/bin/env bash
# Makes the Windows installer with NSIS from installer.nsi (installer.cmake runs it):
#   make-installer.sh OUTFILE VERSION PROGRAM LOADER ICON WEBVIEW2_URL
# The files to ship are copied beside OUTFILE first (OUTFILE.files/). With VANTROPE_SIGN_PKCS12
# set, the program, the uninstaller NSIS writes and the installer are signed
# (scripts/sign-windows.sh says how). With SOURCE_DATE_EPOCH set, the shipped files carry that
# time, which NSIS keeps for them, so that every build of one commit gives the same installer.
set -euo pipefail

out=$(realpath -m "$1") version=$2 program=$3 loader=$4 icon=$5 webview2_url=$6
here=$(cd "$(dirname "$0")" && pwd)
sign=$(realpath "$here/../../scripts/sign-windows.sh")

files=$out.files
rm -rf "$files" "$out"
mkdir -p "$files"
cp "$program" "$files/vantrope.exe"
cp "$loader" "$files/WebView2Loader.dll"
signing=()
if [[ -n ${VANTROPE_SIGN_PKCS12:-} ]]; then
  "$sign" "$files/vantrope.exe"
  # makensis runs it on the uninstaller before packing it, and on the installer once written.
  signing=(-DSIGN="$sign")
fi
[[ -z ${SOURCE_DATE_EPOCH:-} ]] || touch -d "@$SOURCE_DATE_EPOCH" "$files"/*

"${MAKENSIS:-makensis}" -V2 -WX -DVERSION="$version" -DPROGRAM="$files/vantrope.exe" \
  -DLOADER="$files/WebView2Loader.dll" -DICON="$icon" -DWEBVIEW2_URL="$webview2_url" -DOUTFILE="$out" \
  "${signing[@]}" "$here/installer.nsi"
