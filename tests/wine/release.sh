#!/usr/bin/env bash
# The release archive as a user gets it: unpacked into an empty folder, it
# holds the program, the read-me and the notices, and the program from it
# cleans a photo from the command line under Wine.
# Usage: release.sh <Brisdal.exe> <scratch-dir>   (the archive lies next to the exe)
. "$(dirname "$0")/lib/preamble.sh" "$@"
zips=("$(dirname "$exe")"/Brisdal-*-win64.zip)
zip=${zips[0]}
[ ${#zips[@]} -eq 1 ] && [ -f "$zip" ] || { echo "FAIL: no single Brisdal-*-win64.zip next to $exe: ${zips[*]}"; exit 1; }
mkdir Paket || exit 1
unzip -q "$zip" -d Paket || { echo "FAIL: unzip $zip"; exit 1; }

want="Brisdal.exe
LIESMICH.txt
THIRD-PARTY-NOTICES.txt"
got=$(cd Paket && find . -type f | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || { echo "FAIL contents: $(printf %q "$got")"; fail=1; }
cmp -s Paket/Brisdal.exe "$exe" || { echo "FAIL: the packed exe is not the one built"; fail=1; }
for t in LIESMICH.txt THIRD-PARTY-NOTICES.txt; do
  [ -s "Paket/$t" ] || { echo "FAIL: $t empty"; fail=1; }
  # Windows line ends throughout: no line feed without its carriage return.
  if grep -q $'[^\r]$' "Paket/$t"; then echo "FAIL: $t has bare line feeds"; fail=1; fi
done
grep -q "Brisdal $(basename "$zip" | sed 's/^Brisdal-//; s/-win64\.zip$//')" Paket/LIESMICH.txt ||
  { echo "FAIL: read-me does not name the version of the archive"; fail=1; }

"$here/scripts/make-sample.sh" Paket/foto.jpg >/dev/null || exit 1
cd Paket
out=$(script -qec "stty cols 2000; exec wine Brisdal.exe --cli foto.jpg" /dev/null | sed -e 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r'; exit "${PIPESTATUS[0]}")
rc=$?
[ "$rc" = 0 ] || { echo "FAIL exit code $rc"; fail=1; }
case "$out" in
  "foto.jpg — entfernt: GPS-Standort"*". Ausrichtung beibehalten. Gespeichert als foto_clean.jpg") ;;
  *) echo "FAIL result line: $(printf %q "$out")"; fail=1 ;;
esac
if [ -f foto_clean.jpg ]; then
  if exiftool -s -s -s -GPSLatitude -Model foto_clean.jpg | grep >/dev/null .; then echo "FAIL: GPS or model left in the copy"; fail=1; fi
else
  echo "FAIL: foto_clean.jpg missing"; fail=1
fi

[ $fail -eq 0 ] && echo "wine release: ok"
exit $fail
