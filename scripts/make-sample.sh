#!/usr/bin/env bash
# Makes a sample photo with GPS and camera data: a small JPEG drawn by
# ImageMagick, tagged by exiftool. Usage: scripts/make-sample.sh <out.jpg>
set -euo pipefail
out=${1:?usage: make-sample.sh out.jpg}
mkdir -p "$(dirname "$out")"
/usr/bin/convert -size 320x240 gradient:'#3a7bd5-#f6d365' -fill '#2d6a4f' -draw 'rectangle 0,170 320,240' \
  -quality 90 "$out"
exiftool -q -q -overwrite_original \
  -Make=Kamerahersteller -Model='Modell X100' -SerialNumber=SN-0042-7781 -LensModel='35mm F1.8' \
  -Artist='Erika Mustermann' -Copyright='Erika Mustermann' -Software='Bildprogramm 3.2' \
  -DateTimeOriginal='2026:07:14 18:32:05' -CreateDate='2026:07:14 18:32:05' -ImageUniqueID=8f14e45fceea167a5a36dedd4bea2543 \
  -GPSLatitude=47.5596 -GPSLatitudeRef=N -GPSLongitude=7.5886 -GPSLongitudeRef=E -GPSAltitude=260 \
  -Orientation#=6 -XMP-dc:Creator='Erika Mustermann' -Comment='Urlaub am Rhein' \
  "$out"
echo "$out"
