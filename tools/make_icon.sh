#!/usr/bin/env bash
# Draws the program icon: a dark rounded tile with a light photo frame (sun and
# hills), crossed out by a small green eraser stroke in the lower right corner
# that stands for the removed metadata. Written as one .ico with the sizes
# Windows asks for.
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -size 256x256 xc:none \
  -fill '#1C1917' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#F6F4F1' -draw 'roundrectangle 44,60 212,196 18,18' \
  -fill '#1C1917' -draw 'roundrectangle 60,76 196,180 8,8' \
  -fill '#F6F4F1' -draw 'circle 160,108 160,124' \
  -fill '#D6D3D1' -draw 'polygon 60,180 112,118 150,160 170,142 196,170 196,180' \
  -stroke '#A3E635' -strokewidth 22 -draw 'line 150,222 222,150' \
  "$tmp/icon.png"
/usr/bin/convert "$tmp/icon.png" -define icon:auto-resize=256,64,48,40,32,24,20,16 "$out"
