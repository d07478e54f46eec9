#!/usr/bin/env bash
# Single-byte damages of small files real tools wrote, in every format:
# wherever an independent decoder still shows the damaged file, the cleaned
# copy shows the same pixels, or the file is refused and left as it was.
# A reader that runs past a declared size into the metadata behind it would
# show the damaged file, and lose the picture once that metadata is gone.
# Every byte of each file's head is damaged (the headers and sizes the
# cleaners read), and of a WebP picture chunk's head, then a stride over
# the rest.
# Usage: damage.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
# The decoders run side by side; each writes its own result file, so the
# outcome does not depend on their order.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# ---- fixtures, each with metadata behind its picture where the format allows ----
python3 "$makeicc" prof.icc "Test RGB" || exit 1
"$im" -size 40x24 gradient:red-blue -swirl 120 -depth 8 base.png || exit 1
"$im" -size 40x24 gradient:'#ff000080'-'#0000ffff' -depth 8 PNG32:alpha.png || exit 1
"$im" base.png ppm:base.ppm || exit 1
cjpeg -quality 80 base.ppm >plain.jpg || exit 1
et -o photo.jpg "-ICC_Profile<=prof.icc" -EXIF:Make=Cam -EXIF:Model=X1 -EXIF:GPSLatitude=52.52 -EXIF:GPSLatitudeRef=N \
    -XMP-dc:Creator=Erika "-Comment=nur intern" plain.jpg || exit 1
et -b -EXIF photo.jpg >exif.bin
et -b -XMP photo.jpg >meta.xmp
with_meta() {  # <in.webp> <out.webp>: profile in front, EXIF and XMP behind the picture
    webpmux -set icc prof.icc "$1" -o m1.webp 2>/dev/null &&
        webpmux -set exif exif.bin m1.webp -o m2.webp 2>/dev/null &&
        webpmux -set xmp meta.xmp m2.webp -o "$2" 2>/dev/null
}
cwebp -quiet -q 70 base.png -o lossy0.webp && with_meta lossy0.webp lossy.webp || exit 1
cwebp -quiet -lossless base.png -o lossless0.webp && with_meta lossless0.webp lossless.webp || exit 1
cwebp -quiet -q 70 alpha.png -o alpha0.webp && with_meta alpha0.webp alpha.webp || exit 1
"$im" base.png -set comment "nur intern" image0.png || exit 1
et -o image.png -PNG:Author=Erika -EXIF:Make=Cam -XMP-dc:Creator=Erika image0.png || exit 1
heif-enc -q 50 base.png -o plain.heic >/dev/null || exit 1
et -o photo.heic -EXIF:Make=Cam -EXIF:GPSLatitude=52.52 -EXIF:GPSLatitudeRef=N -XMP-dc:Creator=Erika plain.heic || exit 1
fixtures="lossy.webp lossless.webp alpha.webp photo.jpg image.png photo.heic"

# ---- the damaged copies: every byte of the head, a stride over the rest ----
mkdir in || exit 1
python3 - $fixtures <<'PY' || exit 1
import sys
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    stem, ext = name.rsplit(".", 1)
    dense = set(range(min(320 if ext == "heic" else 200, len(data))))
    if ext == "webp":  # and the picture chunk's header, sizes and first partition
        pic = max(data.find(b"VP8 "), data.find(b"VP8L"))
        dense |= set(range(pic, min(pic + 200, len(data))))
    stride = max(1, (len(data) - len(dense)) // 100)
    positions = sorted(dense | set(range(0, len(data), stride)))
    for p in positions:
        # A bit at the bottom, one at the top, or all of them: sizes just
        # off, far off, and a tag that is no longer a tag.
        flip = (0x01, 0x80, 0xFF)[p % 3]
        d = bytearray(data)
        d[p] ^= flip
        open("in/%s_%05d.%s" % (stem, p, ext), "wb").write(bytes(d))
PY
cp -r in orig || exit 1

# decode <file>...: writes <file>.px with the hash of its pixels, or "-" when
# the decoder refuses it.
cat >decode.sh <<'SH'
exec 2>/dev/null  # a damaged file may crash a decoder: its shell keeps quiet about it
im=/usr/bin/convert
for f in "$@"; do
    t=$f.tmp
    case $f in
        *.webp) dwebp -quiet "$f" -pam -o "$t.pam" >/dev/null 2>&1 && ok=$t.pam ;;
        # djpeg: 0, or 2 after warnings about the data, with a picture all the same
        *.jpg) djpeg -outfile "$t.ppm" "$f" >/dev/null 2>&1; rc=$?; [ $rc -eq 0 ] || [ $rc -eq 2 ] && ok=$t.ppm ;;
        *.png) "$im" "$f" -depth 8 "rgba:$t.rgba" >/dev/null 2>&1 && ok=$t.rgba ;;
        *.heic) heif-convert "$f" "$t.png" >/dev/null 2>&1 && "$im" "$t.png" -depth 8 "rgba:$t.rgba" >/dev/null 2>&1 && ok=$t.rgba ;;
    esac
    if [ -n "${ok:-}" ] && [ -s "$ok" ]; then sha256sum <"$ok" | cut -c1-64 >"$f.px"; else echo - >"$f.px"; fi
    rm -f "$t".*
    ok=
done
SH
ls in/* | xargs -P "$jobs" -n 16 bash decode.sh

# The copies: one batch over the folder, as a user would clean it.
ls in/*.px | sed 's/\.px$//' | while read -r f; do [ "$(cat "$f.px")" = - ] && rm -f "$f.px"; done
"$bin" --cli in >clean.out 2>clean.err
rc=$?
[ $rc -le 1 ] || { echo "FAIL batch: exit code $rc"; tail -5 clean.err; exit 1; }
ls in/*_clean.* 2>/dev/null | xargs -r -P "$jobs" -n 16 bash decode.sh

fail=0
shown=0
report() { fail=1; [ $shown -lt 25 ] && echo "FAIL $1"; shown=$((shown + 1)); }
for fx in $fixtures; do
    stem=${fx%.*} ext=${fx##*.}
    total=0 shows=0 same=0 refused=0
    for f in orig/${stem}_*.$ext; do
        total=$((total + 1))
        n=${f#orig/}
        in=in/$n out=in/${n%.*}_clean.$ext
        cmp -s "$f" "$in" || report "$n: the damaged file itself was changed"
        [ -e "$in.px" ] || continue  # no decoder shows it: anything may happen
        shows=$((shows + 1))
        if [ ! -e "$out" ]; then
            refused=$((refused + 1))
        elif [ "$(cat "$out.px")" = - ]; then
            report "$n: shown before cleaning, not after: $(grep -F "$n —" clean.out)"
        elif [ "$(cat "$out.px")" != "$(cat "$in.px")" ]; then
            report "$n: other pixels after cleaning"
        else
            same=$((same + 1))
        fi
    done
    echo "$fx: $total damaged, $shows shown by the decoder, $same cleaned with the same pixels, $refused refused"
    [ "$shows" -gt 0 ] || report "$fx: no damaged copy decodes; the sweep shows nothing"
done
[ $shown -le 25 ] || echo "... $shown faults in all"
exit $fail
