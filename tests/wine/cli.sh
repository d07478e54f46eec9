#!/usr/bin/env bash
# Brisdal.exe's command-line face under Wine, through a pseudo-terminal (the
# only way a GUI-subsystem program's console output reaches us here).
# Usage: cli.sh <Brisdal.exe> <scratch-dir>
set -uo pipefail
exe=$(realpath "$1")
dir=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-brisdal}
rm -rf "$dir" && mkdir -p "$dir/Fotos Ä" && cd "$dir"
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1"; echo " want: $(printf %q "$3")"; echo " got:  $(printf %q "$2")"; fail=1; fi; }

# Runs the exe with the given argument string; sets out and rc. Cursor
# escapes and the carriage returns of the terminal are removed, and the emoji
# is masked: Wine's console hands each half of a surrogate pair to the
# terminal on its own.
run() {
  out=$(script -qec "stty cols 2000; wine '$exe' $1" /dev/null | sed -e 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r' | sed -e 's/🌄/<E>/g' -e 's/\xef\xbf\xbd\xef\xbf\xbd/<E>/g'; exit "${PIPESTATUS[0]}")
  rc=$?
}

help=$(cat <<'HELP'
Brisdal entfernt Standortdaten und Geräteinfos aus Bildern.

Doppelklick öffnet das Fenster.
Bilder auf das Programm-Symbol ziehen öffnet das Fenster und bereinigt sie.

In der Eingabeaufforderung:
  Brisdal.exe --cli bild.jpg
  Brisdal.exe --cli --prüfen bild.jpg ordner
  Brisdal.exe --cli --überschreiben bild.jpg

  --prüfen           nur anzeigen, nichts speichern
  --überschreiben    Original ersetzen (sonst entsteht Name_clean.jpg)
  --hilfe            diese Hilfe

Es bleiben erhalten: Farbprofil und, falls nötig, die Ausrichtung.
JPEG, PNG und WebP werden nicht neu komprimiert.
HELP
)

run "/?";                check "help /?" "$out|$rc" "$help|0"
run "--cli";             check "--cli alone" "$out|$rc" "$help|2"
run "--CLI --HILFE";     check "capitals" "$out|$rc" "$help|0"
run "--Falsch";          check "unknown option" "$out|$rc" "Unbekannte Option: --Falsch

$help|2"

"$here/scripts/make-sample.sh" "$dir/Fotos Ä/Überfahrt München.jpg" >/dev/null
cp "$dir/Fotos Ä/Überfahrt München.jpg" "$dir/Fotos Ä/Strand 🌄.jpg"
printf 'text' > "$dir/Fotos Ä/notiz.txt"

run "--PRÜFEN 'Fotos Ä' fehlt.jpg"
check "check-only" "$out|$rc" "fehlt.jpg — Datei wurde nicht gefunden und nicht verändert
Strand <E>.jpg — enthalten: GPS-Standort, Kameramodell, Seriennummer, Objektivdaten, Besitzername, Software, Zeitstempel, Eindeutige Bildkennung, XMP-Daten, Kommentar. Ausrichtung vorhanden
Überfahrt München.jpg — enthalten: GPS-Standort, Kameramodell, Seriennummer, Objektivdaten, Besitzername, Software, Zeitstempel, Eindeutige Bildkennung, XMP-Daten, Kommentar. Ausrichtung vorhanden|1"
check "check-only wrote nothing" "$(ls "Fotos Ä" | wc -l)" "3"

run "-c 'Fotos Ä\\Überfahrt München.jpg'"
check "copy" "$rc" "0"
case "$out" in
  "Überfahrt München.jpg — entfernt: GPS-Standort"*". Ausrichtung beibehalten. Gespeichert als Überfahrt München_clean.jpg") ;;
  *) echo "FAIL copy line: $out"; fail=1 ;;
esac
[ -f "Fotos Ä/Überfahrt München_clean.jpg" ] || { echo "FAIL copy missing"; fail=1; }

run "--Überschreiben 'Fotos Ä/Strand 🌄.jpg'"
check "overwrite rc" "$rc" "0"
case "$out" in *". Original ersetzt") ;; *) echo "FAIL overwrite line: $out"; fail=1 ;; esac
if exiftool -s -s -s -GPSLatitude "Fotos Ä/Strand 🌄.jpg" | grep -q .; then echo "FAIL GPS left after overwrite"; fail=1; fi
[ -e "Fotos Ä/Strand 🌄.jpg.brisdal-bak" ] && { echo "FAIL backup left"; fail=1; }

# A folder of files in flight: lines in name order, names chosen as one file
# after another would (b07.jpg meets the b07_clean.jpg that is there already
# and is itself an input), every copy in place and no scratch file left.
mkdir -p Stapel
for i in $(seq -w 1 40); do cp "Fotos Ä/Überfahrt München.jpg" "Stapel/b$i.jpg"; done
cp Stapel/b07.jpg Stapel/b07_clean.jpg
run "--cli Stapel"
check "batch rc" "$rc" "0"
check "batch lines in order" "$(printf '%s\n' "$out" | sed 's/ — .*//' | tr '\n' ' ')" \
  "$(for i in $(seq -w 1 40); do printf 'b%s.jpg ' "$i"; [ "$i" = 07 ] && printf 'b07_clean.jpg '; done)"
check "batch names" "$(printf '%s\n' "$out" | grep -o 'Gespeichert als b0[67].*' | tr '\n' ' ')" \
  "Gespeichert als b06_clean.jpg Gespeichert als b07_clean_2.jpg Gespeichert als b07_clean_clean.jpg "
check "batch copies" "$(ls Stapel | grep -c '_clean')" "42"
check "batch scratch files" "$(ls Stapel | grep -ci 'brisdal-')" "0"

# One file named twice in other letter case: the second is read only once
# the first has replaced it, as one file after another.
run "--überschreiben 'Stapel\\b01.jpg' 'STAPEL\\B01.JPG'"
check "same file twice" "$(printf '%s\n' "$out" | sed 's/, .*\. / … /')|$rc" "b01.jpg — entfernt: GPS-Standort … Original ersetzt
B01.JPG — keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. Original ersetzt|0"

# Overwriting through a (Unix) link replaces the file it leads to and keeps
# the link; a file with a second name is refused; a file of the backup name
# is the user's and stays.
mkdir -p Links/echt
cp "Fotos Ä/Überfahrt München.jpg" Links/echt/foto.jpg
ln -s echt/foto.jpg Links/verweis.jpg
cp "Fotos Ä/Überfahrt München.jpg" Links/a.jpg && ln Links/a.jpg Links/b.jpg
printf 'meins' > Links/echt/foto.jpg.brisdal-bak
run "--überschreiben 'Links\\verweis.jpg' Links/a.jpg"
check "link and hard link" "$(printf '%s\n' "$out" | sed 's/ — entfernt: .*\. / — … /')|$rc" "verweis.jpg — … Original ersetzt
a.jpg — Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt|1"
check "link stays" "$(readlink Links/verweis.jpg)" "echt/foto.jpg"
if exiftool -s -s -s -GPSLatitude Links/echt/foto.jpg | grep -q .; then echo "FAIL GPS left behind the link"; fail=1; fi
check "hard-linked file untouched" "$(cmp Links/a.jpg "Fotos Ä/Überfahrt München.jpg" && stat -c %h Links/b.jpg)" "2"
check "files after" "$(cd Links && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
  "./a.jpg ./b.jpg ./echt/foto.jpg ./echt/foto.jpg.brisdal-bak "

[ $fail -eq 0 ] && echo "wine cli: ok"
exit $fail
