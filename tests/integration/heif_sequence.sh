#!/usr/bin/env bash
# AVIF image sequences from the system's encoder, dated and tagged by exiftool
# in the movie box (movie, track and media times, user data entries, a tag
# list, a keyed list) and with XMP, are cleaned by the native program and read
# back by independent tools: exiftool must find only zero dates and none of the
# entries, avifdec must decode the same frames, and the file must differ from
# its input only in the time fields, entry payloads and XMP, as found by a
# small box reader of our own. Check-only mode names what copy mode removes.
# Usage: heif_sequence.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e
passed=0

cat >movie.py <<'EOF'
"""Box-level help for the sequence tests.

order IN OUT    copies IN with the children of every "stbl" reordered so
                that "stsd" comes first (same sizes, so no offset moves);
                exiftool writes to a movie only when it meets the sample
                descriptions before the chunk offsets.
check ORIG OUT  lists the ranges a cleaner may change in ORIG (the times of
                mvhd/tkhd/mdhd, the payloads of user-data text entries and
                item-list items, XMP packets, handler and item names,
                top-level boxes a sequence is not read from) and checks that OUT has the same length,
                differs only inside them and holds zeros there; those
                top-level boxes must read as "free" boxes of their size.
"""
import struct
import sys

from isobox import boxes

KEPT = {b"ftyp", b"meta", b"mdat", b"moov", b"moof", b"free", b"skip"}
ASSETS = {b"loci", b"titl", b"dscp", b"auth", b"perf", b"cprt", b"albm", b"kywd", b"yrrc"}


def children(d, start, end):
    """The boxes of d[start:end], up to the first whose size does not fit."""
    for kind, p, q, e in boxes(d, start, end):
        if e < q or e > end:
            return
        yield kind, p, q, e


def meta_start(d, payload):
    return payload if d[payload + 4:payload + 8] == b"hdlr" else payload + 4


def ranges(d, emptied):
    out = []

    def headers(kind, s, p, e):
        if kind in (b"mvhd", b"tkhd", b"mdhd"):
            width = {0: 4, 1: 8}.get(d[p])
            if width:
                out.append((p + 4, p + 4 + 2 * width))

    def meta(p, e):
        first = meta_start(d, p)
        handler = b""
        for kind, s, q, end in children(d, first, e):
            if kind == b"hdlr":
                handler = d[q + 8:q + 12]
        for kind, s, q, end in children(d, first, e):
            if kind == b"ilst":
                for _, i, iq, ie in children(d, q, end):
                    out.append((i + 4 if handler == b"mdta" else iq, ie))
            elif kind == b"XMP_":
                out.append((q, end))

    def udta(p, e):
        for kind, s, q, end in children(d, p, e):
            if kind[0] == 0xA9 or kind in ASSETS or kind == b"XMP_":
                out.append((q, end))
            elif kind == b"meta":
                meta(q, end)

    def handler(q, end):
        out.extend([(q + 4, q + 8), (q + 12, end)])

    def walk(p, e):
        for kind, s, q, end in children(d, p, e):
            headers(kind, s, q, end)
            if kind == b"hdlr":
                handler(q, end)
            elif kind in (b"trak", b"mdia"):
                walk(q, end)
            elif kind == b"udta":
                udta(q, end)
            elif kind == b"meta":
                meta(q, end)

    for kind, s, p, e in children(d, 0, len(d)):
        if kind == b"moov":
            walk(p, e)
        elif kind == b"meta":
            # The picture's handler name and item names are blanked too.
            for k, _, q, end in children(d, p + 4, e):
                if k == b"hdlr":
                    handler(q, end)
                elif k == b"iinf":
                    first = q + (6 if d[q] == 0 else 8)
                    for ik, _, iq, ie in children(d, first, end):
                        wide = d[iq] == 3
                        at = iq + 4 + (4 if wide else 2) + 2
                        if ik == b"infe" and d[at:at + 4] != b"mime":
                            out.append((at + 4, ie))
        elif kind not in KEPT:
            emptied.append((s, p, e))
            out.append((p, e))
    return out


def order(src, dst):
    d = bytearray(open(src, "rb").read())

    def fix(start, end):
        for kind, s, p, e in list(children(d, start, end)):
            if kind in (b"moov", b"trak", b"mdia", b"minf"):
                fix(p, e)
            elif kind == b"stbl":
                kids = sorted(children(d, p, e), key=lambda c: c[0] != b"stsd")
                d[p:e] = b"".join(bytes(d[c[1]:c[3]]) for c in kids)

    fix(0, len(d))
    open(dst, "wb").write(bytes(d))


def check(orig, clean):
    d = open(orig, "rb").read()
    c = open(clean, "rb").read()
    if len(c) != len(d):
        sys.exit("length %d, was %d" % (len(c), len(d)))
    emptied = []
    allowed = ranges(d, emptied)
    changed = [i for i in range(len(d)) if d[i] != c[i] and not any(s + 4 <= i < s + 8 for s, _, _ in emptied)]
    outside = [i for i in changed if not any(s <= i < e for s, e in allowed)]
    if outside:
        sys.exit("%d bytes changed outside dates and entries, first at %d" % (len(outside), outside[0]))
    for s, e in allowed:
        if c[s:e].strip(b"\0"):
            sys.exit("range %d-%d not zeroed: %r" % (s, e, c[s:e][:24]))
    for s, p, e in emptied:
        if c[s + 4:s + 8] != b"free" or c[s:s + 4] != d[s:s + 4]:
            sys.exit("box at %d not emptied into a free box: %r" % (s, c[s:s + 8]))
    print("%d bytes changed inside %d ranges" % (len(changed), len(allowed)))


{"order": order, "check": check}[sys.argv[1]](sys.argv[2], sys.argv[3])
EOF

when="2021:06:01 12:00:00"
tags=("-QuickTime:CreateDate=$when" "-QuickTime:ModifyDate=$when" "-TrackCreateDate=$when" "-TrackModifyDate=$when"
      "-MediaCreateDate=$when" "-MediaModifyDate=$when"
      "-UserData:Title=Urlaub" "-UserData:Artist=Hans Muster" "-UserData:Comment=geheim"
      "-UserData:GPSCoordinates=48.8577, 2.2950" "-UserData:ContentCreateDate=$when"
      "-ItemList:Title=Urlaub" "-ItemList:Artist=Hans Muster"
      "-Keys:GPSCoordinates=48.8577, 2.2950" "-Keys:Author=Hans Muster" "-Keys:CreationDate=$when"
      "-XMP-dc:Creator=Hans Muster")
# Whatever names a date, a place, a person or a text; dates may only be zero.
sensitive='^\[(UserData|ItemList|Keys|XMP[^]]*)\]|GPS|Artist|Author|Title|Comment'
dates='^\[(QuickTime|Track[0-9]+)\] +[A-Za-z]*Date +: '

"$im" -size 48x32 gradient:red-blue one.png
"$im" -size 48x32 gradient:green-yellow two.png
avifenc one.png two.png plain.avif >/dev/null
python3 movie.py order plain.avif tagged.avif
exiftool -q -overwrite_original "${tags[@]}" tagged.avif

frames() {
    for i in 0 1; do
        avifdec --index $i "$1" "$1.$i.png" >/dev/null
        "$im" "$1.$i.png" rgba:- | md5sum
    done
}

# The encoder dates its movie itself: a sequence without tags holds times too.
for f in plain.avif tagged.avif; do
    stem=${f%.avif}
    exiftool -a -G1 -s "$f" | grep >/dev/null -E "$dates"'[1-9]' || die "$f: fixture has no dates"
    if [ "$f" = tagged.avif ]; then
        for g in UserData ItemList Keys XMP-dc; do
            exiftool -a -G1 -s "$f" | grep >/dev/null "^\[$g\]" || die "$f: fixture has no $g tags"
        done
        labels="GPS-Standort, Besitzername, Zeitstempel, XMP-Daten, Kommentar, Bildtext"
    else
        labels="Zeitstempel"
    fi

    line=$("$bin" --cli --prüfen "$f")
    [ "$line" = "$f — enthalten: $labels" ] || die "$f check: $line"
    [ ! -e "${stem}_clean.avif" ] || die "$f: check-only wrote a file"
    line=$("$bin" --cli "$f")
    [ "$line" = "$f — entfernt: $labels. Gespeichert als ${stem}_clean.avif" ] || die "$f: $line"
    out=${stem}_clean.avif

    exiftool -a -G1 -s "$out" >tags.txt
    grep -Eq "$dates" tags.txt || die "$out: exiftool reads no dates at all"
    left=$(grep -E "$dates" tags.txt | grep -v ': 0000:00:00 00:00:00$' || true)
    [ -z "$left" ] || die "$out still dated: $left"
    left=$(grep -E "$sensitive" tags.txt || true)
    [ -z "$left" ] || die "$out still holds: $left"
    heif-info "$out" >/dev/null || die "$out: heif-info cannot read it"
    [ "$(frames "$f")" = "$(frames "$out")" ] || die "$out: frames differ"
    python3 movie.py check "$f" "$out" || die "$out: bytes outside dates and entries"

    # A cleaned file cleans again without change and without a word.
    cp "$out" again.avif
    line=$("$bin" --cli --überschreiben again.avif)
    [ "$line" = "again.avif — keine sensiblen Metadaten gefunden. Original ersetzt" ] || die "$out again: $line"
    cmp -s "$out" again.avif || die "$out: second cleaning changed it"
    rm -f again.avif*
    echo "ok: $f"
    passed=$((passed + 1))
done

echo "$passed passed, 0 failed"
