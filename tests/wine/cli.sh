#!/usr/bin/env bash
# Brisdal.exe's command-line face under Wine, through a pseudo-terminal (the
# only way a GUI-subsystem program's console output reaches us here): help,
# options, copies and replacements, a batch in flight, links, Ctrl+C typed
# during a batch, and a nearly full disk.
# Usage: cli.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
mkdir "Fotos Ä"
check() { if [ "$2" != "$3" ]; then echo "FAIL $1"; echo " want: $(printf %q "$3")"; echo " got:  $(printf %q "$2")"; fail=1; fi; }

# Runs the exe with the given argument string; sets out and rc. Cursor
# escapes and the carriage returns of the terminal are removed, and the emoji
# is masked: Wine's console hands each half of a surrogate pair to the
# terminal on its own.
run() {
  out=$(script -qec "stty cols 2000; exec wine '$exe' $1" /dev/null | sed -e 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r' | sed -e 's/🌄/<E>/g' -e 's/\xef\xbf\xbd\xef\xbf\xbd/<E>/g'; exit "${PIPESTATUS[0]}")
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
if exiftool -s -s -s -GPSLatitude "Fotos Ä/Strand 🌄.jpg" | grep >/dev/null .; then echo "FAIL GPS left after overwrite"; fail=1; fi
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
if exiftool -s -s -s -GPSLatitude Links/echt/foto.jpg | grep >/dev/null .; then echo "FAIL GPS left behind the link"; fail=1; fi
check "hard-linked file untouched" "$(cmp Links/a.jpg "Fotos Ä/Überfahrt München.jpg" && stat -c %h Links/b.jpg)" "2"
check "files after" "$(cd Links && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
  "./a.jpg ./b.jpg ./echt/foto.jpg ./echt/foto.jpg.brisdal-bak "

# A name that begins with a quote, beside the name without it: the one named
# is replaced, its sibling stays as it was.
mkdir -p Zitat
"$here/scripts/make-sample.sh" "Zitat/'s-Hertogenbosch.jpg" >/dev/null
cp "Zitat/'s-Hertogenbosch.jpg" Zitat/s-Hertogenbosch.jpg && cp Zitat/s-Hertogenbosch.jpg Zitat/vorher.jpg
check "name with a quote" "$( (cd Zitat && run "--überschreiben \"'s-Hertogenbosch.jpg\"" && printf '%s|%s' "$out" "$rc") | sed 's/ — entfernt: .*\. / — … /')" \
  "'s-Hertogenbosch.jpg — … Original ersetzt|0"
check "its sibling untouched" "$(cmp Zitat/s-Hertogenbosch.jpg Zitat/vorher.jpg && echo same)" same

# A photo whose "_clean" name would be longer than a name may be says so.
long=$(printf 'n%.0s' $(seq 246)).jpg
cp Zitat/vorher.jpg "Zitat/$long"
check "copy name too long" "$( (cd Zitat && run "--cli $long" && printf '%s|%s' "$out" "$rc") )" \
  "$long — Name der bereinigten Kopie wäre zu lang, Original bleibt unverändert|1"
check "nothing else written" "$(ls Zitat | wc -l)" 4

# A folder of the walked tree swapped for a (Unix) link to another folder
# after the walk, while the batch waits before the photo in it: the photo
# behind the link is neither read nor replaced, and the line says the file
# changed; nothing is left.
mkdir -p Weg/baum/sub Weg/draussen
"$here/scripts/make-sample.sh" Weg/baum/a.jpg >/dev/null
cp Weg/baum/a.jpg Weg/baum/sub/b.jpg && cp Weg/baum/a.jpg Weg/draussen/b.jpg && cp Weg/baum/a.jpg Weg/original.jpg
( for _ in $(seq 6000); do cmp -s Weg/baum/a.jpg Weg/original.jpg || break; sleep 0.02; done
  mv Weg/baum/sub Weg/alt && ln -s ../draussen Weg/baum/sub && touch Weg/frei ) &
export BRISDAL_TEST_HOLD='sub\b.jpg' BRISDAL_TEST_RELEASE='Weg\frei'
run "--überschreiben Weg/baum"
unset BRISDAL_TEST_HOLD BRISDAL_TEST_RELEASE
wait
check "way swapped for a link" "$(printf '%s\n' "$out" | sed 's/ — entfernt: .*\. / — … /')|$rc" "a.jpg — … Original ersetzt
b.jpg — Datei wurde inzwischen geändert und nicht ersetzt|1"
check "photo behind the link untouched" "$(cmp Weg/draussen/b.jpg Weg/original.jpg && cmp Weg/alt/b.jpg Weg/original.jpg && echo same)" same
check "way files after" "$(cd Weg && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
  "./alt/b.jpg ./baum/a.jpg ./draussen/b.jpg ./frei ./original.jpg "

# Photos for the checks below: SOI, a comment the cleaner removes, a scan of
# $2 bytes, EOI; with "clean" as $3 the same photo as cleaned.
photo() {
  printf '\xff\xd8'
  [ "${3:-}" = clean ] || printf '\xff\xfe\x00\x07gps%02d' "$1"
  printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
  head -c "$2" /dev/zero | tr '\0' "$(printf "\\$(printf %o $((65 + $1 % 26)))")"
  printf '\xff\xd9'
}
strip() { tr -d '\r' | sed -e 's/\x1b\[[?0-9;]*[a-zA-Z]//g' -e 's/^^C//'; }

# Ctrl+C typed in the console while a folder of large photos is replaced:
# the lines of the files done, a last line saying the run stopped, exit code
# 1; no scratch file left, every file with a line cleaned, every other as it
# was.
mkdir -p Abbruch
for i in $(seq 0 39); do photo $i 6000000 >"Abbruch/f$(printf %02d $i).jpg"; done
# The batch waits before f10.jpg until it is stopped, so the Ctrl+C always
# finds it at work, however fast or loaded the machine.
( for _ in $(seq 6000); do [ "$(grep -c 'Original ersetzt' ctrlc.out 2>/dev/null)" -ge 2 ] && break; sleep 0.05; done
  printf '\003'
  for _ in $(seq 6000); do grep -q Abgebrochen ctrlc.out 2>/dev/null && break; sleep 0.05; done ) |
  BRISDAL_TEST_HOLD=f10.jpg script -qec "stty cols 2000; exec wine '$exe' --überschreiben Abbruch" /dev/null >ctrlc.out
rc=${PIPESTATUS[1]}
out=$(strip <ctrlc.out)
check "ctrl+c rc" "$rc" 1
check "ctrl+c last line" "$(printf '%s\n' "$out" | tail -1)" "Abgebrochen. Die übrigen Dateien wurden nicht verändert."
done_lines=$(printf '%s\n' "$out" | grep -c ' — entfernt: Kommentar. Original ersetzt$')
check "ctrl+c lines" "$(printf '%s\n' "$out" | wc -l)" "$((done_lines + 1))"
[ "$done_lines" -ge 2 ] && [ "$done_lines" -le 10 ] || { echo "FAIL ctrl+c came before the first files or past the held one"; fail=1; }
check "ctrl+c scratch files" "$(ls Abbruch | grep -v '^f[0-9][0-9]\.jpg$')" ""
for i in $(seq 0 39); do
  f=f$(printf %02d $i).jpg
  if printf '%s\n' "$out" | grep >/dev/null "^$f — "; then
    photo $i 6000000 clean | cmp -s - "Abbruch/$f" || { echo "FAIL ctrl+c: $f has a line but is not cleaned"; fail=1; }
  else
    photo $i 6000000 | cmp -s - "Abbruch/$f" || { echo "FAIL ctrl+c: $f has no line but changed"; fail=1; }
  fi
done
echo "ctrl+c: stopped after $done_lines of 40 files"
[ $fail -eq 0 ] && rm -rf Abbruch  # 240 MB, kept only to look into a failure

# A nearly full disk (12 MiB, ten photos of 1 MB): the files in flight share
# the room, yet every photo is replaced, as one after another would be.
mkdir -p Voll
if mount -t tmpfs -o size=12m tmpfs Voll 2>/dev/null; then
  trap 'umount -l "'"$PWD"'/Voll" 2>/dev/null' EXIT
  for i in $(seq 0 9); do photo $i 1000000 >"Voll/f$i.jpg"; done
  run "--überschreiben Voll"
  check "full disk" "$(printf '%s\n' "$out" | sed 's/ — .*\. / — … /' | tr '\n' ' ')|$rc" \
    "$(for i in $(seq 0 9); do printf 'f%s.jpg — … Original ersetzt ' $i; done)|0"
  for i in $(seq 0 9); do
    photo $i 1000000 clean | cmp -s - "Voll/f$i.jpg" || { echo "FAIL full disk: f$i.jpg not cleaned"; fail=1; }
  done
  check "full disk files" "$(ls Voll | wc -l)" 10
else
  echo "note: no file system can be mounted here; the full disk is not tried"
fi

[ $fail -eq 0 ] && echo "wine cli: ok"
exit $fail
