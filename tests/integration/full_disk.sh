#!/usr/bin/env bash
# A nearly full disk: ten photos of about 1 MB on a 12 MiB file system. One
# after another, each replacement fits; the batch, whose files in flight
# share the room, must give the same: every photo replaced with its pixels
# unchanged and its GPS position gone, nothing left beside it. Copies, which
# do not all fit, give what one file after another gives. Skipped (77) where
# no file system can be mounted.
# Usage: full_disk.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
mkdir disk
mount -t tmpfs -o size=12m tmpfs disk 2>/dev/null || { echo "skipped: no file system can be mounted here"; exit 77; }
trap 'cd / && umount -l "$dir/disk"' EXIT

# Noise compresses badly: 800x800 makes a JPEG of about 1 MB.
"$im" -size 800x800 xc: +noise Random -quality 90 photo.jpg
exiftool -q -q -overwrite_original -GPSLatitude=47.5596 -GPSLatitudeRef=N -GPSLongitude=7.5886 \
  -GPSLongitudeRef=E -Model='Modell X100' photo.jpg
djpeg -pnm photo.jpg >photo.pnm
fill() {
  rm -rf disk/* && for i in 0 1 2 3 4 5 6 7 8 9; do cp photo.jpg "disk/foto$i.jpg"; done
}

fill
echo "free: $(df -B1 --output=avail disk | tail -1) bytes, photos: $(stat -c %s photo.jpg) bytes each"
"$bin" --überschreiben disk >out 2>err
expect "overwrite rc" "$?" 0
expect "overwrite lines" "$(sed 's/ — .*\. / — … /' out | tr '\n' '|')" \
  "$(for i in 0 1 2 3 4 5 6 7 8 9; do printf 'foto%s.jpg — … Original ersetzt|' $i; done)"
expect "files left" "$(ls disk | tr '\n' ' ')" \
  "$(for i in 0 1 2 3 4 5 6 7 8 9; do printf 'foto%s.jpg ' $i; done)"
for i in 0 1 2 3 4 5 6 7 8 9; do
  f=disk/foto$i.jpg
  djpeg -pnm "$f" | cmp -s - photo.pnm || { echo "FAIL $f: pixels differ or unreadable"; fail=1; }
  if exiftool -s -s -s -GPSLatitude -Model "$f" | grep >/dev/null .; then echo "FAIL $f: metadata left"; fail=1; fi
done

# Copies: what one file after another gives, line for line.
fill
for i in 0 1 2 3 4 5 6 7 8 9; do "$bin" --cli "disk/foto$i.jpg"; done >want
want_files=$(ls disk | tr '\n' ' ')
fill
"$bin" --cli disk >out 2>err
expect "copies rc" "$?" 1
expect "copies lines" "$(cat out)" "$(cat want)"
expect "copies files" "$(ls disk | tr '\n' ' ')" "$want_files"
expect "copies saved" "$(grep -c 'Gespeichert als' out)" "$(grep -c 'Gespeichert als' want)"
[ "$(grep -c 'Gespeichert als' out)" -ge 1 ] || { echo "FAIL no copy fitted at all"; fail=1; }

[ $fail -eq 0 ] && echo "full disk: ok"
exit $fail
