#!/usr/bin/env bash
# Renders icons/icon.svg into the icon files the program and its packages use:
# 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico (16, 24, 32,
# 48, 64 and 256 pixels, 32-bit). Needs librsvg2-bin, imagemagick, icnsutils.
set -euo pipefail
cd "$(dirname "$0")/../icons"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size, output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio icon.svg -o "$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

for size in 16 24 32 48 64 256; do
  render "$size" "$work/ico-$size.png"
done
# PNG32: every image keeps 8-bit RGBA whatever colours it happens to use.
/usr/bin/convert $(for size in 16 24 32 48 64 256; do echo "PNG32:$work/ico-$size.png"; done) \
  icon.ico

for size in 16 32 48 128 256 512; do
  render "$size" "$work/icns-$size.png"
done
png2icns icon.icns "$work"/icns-{16,32,48,128,256,512}.png >/dev/null

ls -l 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico
