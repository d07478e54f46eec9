#pragma once
// The pieces of the in-place HEIF cleaner, open to the tests and fuzzers.
//
// The cleaner never rebuilds the container: the output is a copy of the input
// in which only metadata bytes are overwritten (Exif items with a minimal Exif
// block, XMP items and XMP "uuid" payloads with zeros, the dates and user
// data of an image sequence's "moov" with zeros), so every box size and offset
// stays valid. What it keeps it keeps in its fixed form only: names, URLs,
// unknown brands and property kinds and the bytes behind a box's fields are
// blanked where they stand, and so are the bytes of "mdat" and "idat" that
// no kept item or track lists. It first plans every write and refuses the file unless
// it can be sure the writes touch nothing but metadata.
//
// An HDR gain map stays with what renders it: its items, properties and
// groups are pictures like any other, and where an iPhone keeps numbers and
// properties for it in metadata, the primary's minimal Exif block holds the
// two numbers of its maker note and the gain map's XMP item a packet of just
// its own properties, padded with blanks to the item's length.
//
// Two things change the shape of the output. Thumbnail items and items that
// hold metadata rather than a picture (and the items that only serve them)
// leave the item tables: the "meta" box is written
// shorter and a "free" box of the freed size follows it, so every byte after
// it keeps its place and every file offset stays true, and the removed
// items' data is zeroed. Bytes after the last box that fits the file are not
// part of it and are left out.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "formats/exif.h"
#include "formats/findings.h"
#include "formats/heif/heif_boxes.h"

namespace brisdal::clean {

// A byte range of the file, start inclusive, end exclusive.
struct byteRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const byteRange&) const = default;
};
// "{start end}", as diagnostics print it.
std::string formatRange(byteRange s);

// Sorts the ranges by start and joins those that share bytes: writing the
// joined ranges writes exactly the bytes the listed ones would, and their
// ends are in order as well.
void mergeOverlapping(std::vector<byteRange>& ranges);

enum class regionKind { exif, xmp };

// One metadata extent to rewrite.
struct region {
    byteRange at;
    regionKind kind = regionKind::exif;
    uint32_t item = 0;
    // All zero bytes: cleaned before (by us, or empty to begin with). Left as
    // it is, but still kept clear of other items' data.
    bool clean = false;
    // Exif of the primary item while an Apple gain map stays: keeps the two
    // numbers that render it. XMP of such a gain map (one extent, listed by
    // no other XMP item): keeps the gain map's own properties, in place.
    bool hdr = false;
    // The place of its last listing in the table, which orders the regions.
    uint32_t order = 0;
};

// Boxes of the old "meta", one after another, that the new one holds
// unchanged and in a row, and where they land.
struct movedRange {
    byteRange from;
    int64_t to = 0;
};

// What takes the place of the "meta" box when items are removed: as many
// bytes as the old box, a shorter "meta" and then a "free" box.
struct metaRebuild {
    byteRange meta;                 // the old box
    Bytes bytes;                    // its replacement
    std::vector<movedRange> moved;  // the runs of boxes copied unchanged, in order
    // Input ranges of the old box written over before it was rebuilt: the
    // fixed forms and emptied boxes inside it. The moved runs hold them so.
    std::vector<byteRange> written;
};

// A few bytes written over the input's at `at`.
struct bytePatch {
    int64_t at = 0;
    std::string bytes;
};

// Writes that leave a kept box its fixed form only: names, URLs and bytes
// behind the fields that say how to draw the picture become zero, in place.
struct fixedForm {
    std::vector<byteRange> zeroed;   // input ranges, each holding a nonzero byte
    std::vector<bytePatch> patches;  // type and flag fields set to what a reader needs
};

// The item names of an "iinf" box, what follows them in each entry, and a
// content type that is not an XMP one of an XMP item (it reads as one after).
// Every change sets `anyMetadata`: the names are the writers' as often as anyone's.
Error planFixedINFE(ByteView in, const heifBox& iinf, fixedForm& out, findings& f);
// Bytes of a box behind its fields, from `from` to `end`.
void planFixedTail(ByteView in, size_t from, size_t end, fixedForm& out, findings& f);
// The compatible brands of "ftyp" that are not known here.
void planFixedFTYP(ByteView in, const heifBox& ftyp, fixedForm& out, findings& f);
// Bytes behind the IDs of each entity group.
Error planFixedGRPL(ByteView in, const heifBox& grpl, fixedForm& out, findings& f);
// What of an "hdlr" box no reader uses: the pre-defined field, the
// reserved ones and the name (version and flags | pre-defined (4) |
// handler type (4) | reserved (12) | name). Ranges of the box's bytes,
// empty where the box is too short for them.
std::array<byteRange, 2> handlerFreeText(const heifBox& hdlr);
// The name of an "hdlr" box and the fields no reader uses.
void planFixedHDLR(ByteView in, const heifBox& hdlr, fixedForm& out, findings& f);
// Every data reference of "dinf" becomes a "url " entry for this file; a
// box other than "dref" goes to `empty`.
Error planFixedDINF(ByteView in, const heifBox& dinf, fixedForm& out, findings& f, std::vector<heifBox>& empty);
// Of "iprp": property boxes of a kind not known here, "uuid" boxes,
// padding with bytes, colour properties that hold no profile and boxes
// other than "ipco" and "ipma" go to `empty` (a "free" box keeps a
// property's position); bytes behind a property's fields are blanked.
// Refuses an auxiliary type that is no URN.
Error planFixedIPRP(ByteView in, const heifBox& iprp, fixedForm& out, findings& f, std::vector<heifBox>& empty);

// The data of a "tmap" item: where it is, and whether it reads as ISO
// 21496-1 metadata (rewriteToneMap).
struct toneMapData {
    uint32_t item = 0;
    byteRange at;
    bool readable = false;
};

// Everything the cleaner will change, and what it must not touch.
struct heifPlan {
    // One per extent and kind, however often the table lists it, in the
    // order of each one's last listing (item order, extent order within an
    // item); `item` is that of the last listing.
    std::vector<region> regions;
    // The regions in file order (by start, end and kind), as indices into
    // `regions`: every check that sweeps the file takes them so, and a table
    // of a million extents is not sorted again for each one.
    std::vector<uint32_t> byStart;
    // Boxes the file does not need (a "uuid" box of any kind, a manifest, a
    // vendor's box), each to become a "free" box of the same size and header
    // form: the type "free", the payload zero, so nothing after it moves.
    // Held as runs of sibling boxes side by side, in walk order; a run may
    // take in "free" and "skip" boxes between them, whose payload is zero
    // already or is zeroed with it (emptyRun). Padding that holds anything
    // but zeros is emptied too, "xml " and "bxml" boxes inside "meta" as
    // well. A file of many small boxes costs a few runs.
    std::vector<byteRange> emptied;
    std::vector<byteRange> others;  // extents of the kept items that are not metadata
    // Thumbnails, items that hold metadata rather than a picture, and the
    // items serving only those; ascending.
    std::vector<uint32_t> removedItems;
    findings noted;                      // what the removed items and the emptied boxes held
    std::vector<byteRange> removedData;  // their data extents, zeroed in the output; sorted, overlaps joined
    std::optional<metaRebuild> rebuild;  // present when items are removed
    // Fixed forms of the kept boxes, and the bytes of "mdat" and "idat" that
    // no kept item or track lists, zeroed; with a rebuilt "meta" those
    // inside it are in its bytes already.
    fixedForm fixed;
    int64_t tail = 0;  // the output's length: trailing bytes from here on are dropped
    bool hdr = false;  // a gain map stays, Apple's or a tone-mapped item's
    // The data of every kept "tmap" item (one extent each), written anew
    // from its numbers; one that does not read is written as metadata of a
    // version no reader knows, which readers pass over.
    std::vector<toneMapData> toneMaps;
};

// The kept items that make a picture's HDR rendition, each list ascending.
struct gainMaps {
    // Auxiliary images of a kept item whose type is Apple's gain map.
    std::vector<uint32_t> apple;
    // "tmap" items: an HDR rendition derived from the picture and a gain map
    // (both kept) with the ISO 21496-1 metadata as their data.
    std::vector<uint32_t> toneMaps;
    // Items whose every "cdsc" link points at one of `apple`: the XMP of a
    // gain map (the caller checks the item's kind).
    std::vector<uint32_t> described;
};
// Finds them from the "iprp" payload, the item table, the references and
// the items to be removed (ascending). Never refuses: property tables it
// cannot read name no Apple gain map.
gainMaps findGainMaps(ByteView iprp, const itemTable& items, const std::vector<itemReference>& refs,
                      const std::vector<uint32_t>& removed);

// Writes into `dst`, as long as `src`, the XMP packet `src` of a gain map
// with nothing but the gain map's own properties, padded with blanks so that
// no offset moves. False, and `dst` untouched, when the packet holds none of
// them or they do not fit.
bool writeGainMapXMP(ByteView src, std::span<uint8_t> dst);

// A "tmap" item's data as the cleaner writes it into `dst` (as long as
// `src`): written anew from its numbers when it reads, else the form a reader
// passes over, a minimum version of 0xFFFF and zeros. Whether `src` already
// is that form, which a cleaning wrote and which holds nothing to report.
bool toneMapReads(ByteView src);
void writeToneMapData(ByteView src, bool readable, std::span<uint8_t> dst);
bool isSkippedToneMap(ByteView src);

// Reads the structure and decides every write, with every safety check; on
// success the writes of `plan` are, with the movie's writes that
// planHEIFMovie adds, exactly what cleanHEIF changes (regions not marked
// clean, the emptied boxes, the removed data and the rebuilt "meta").
//
// At the top level only the boxes a picture or a sequence is read from stay
// (see isKeptTopLevel; a "moof" only after a "moov"); every other box, every "uuid", "xml "
// and "bxml" box inside "meta", and padding there or at the top level that
// is not all zero, is emptied. No item's data may lie in an emptied box, and a
// removed item's data must lie in "mdat" or "idat".
Error planHEIF(ByteView in, heifPlan& plan);

// Where the bytes of the input range `s` stand in the output; -1 when they do
// not come through unchanged in place (they lie in a rewritten item table).
int64_t outputAt(const heifPlan& plan, byteRange s);

// Turns every box of the run `run` of `in` into a "free" box of its size
// with a zero payload ("skip" boxes stay "skip"), in `out`, the run's bytes
// in the output (a copy of the input's).
void emptyRun(ByteView in, byteRange run, std::span<uint8_t> out);

// True for the top-level box types kept as they are: "ftyp", "meta",
// "mdat", "free", "skip", and for image sequences "moov" and "moof".
bool isKeptTopLevel(std::string_view type);

// The items to remove: every thumbnail item and every item of `metadata`,
// and then every item that serves only removed ones (an auxiliary image such
// as an alpha plane or depth map of a removed item, a tile of a removed
// derived image). Refuses when the primary item would go, or a kept item
// refers to a removed one.
Error itemsToRemove(const std::vector<itemReference>& refs, std::optional<uint32_t> primary,
                    const std::vector<uint32_t>& metadata, std::vector<uint32_t>& removed);

// The new "meta" box without the `removed` items (ascending): their "infe",
// "iloc", "iref" and "ipma" entries go, the properties only they used become
// "free" boxes, and with `dropIdat` the "idat" box goes; everything else
// stays byte for byte. Refuses a box, table or version it does not know.
Error rebuildMeta(ByteView in, const heifBox& meta, const std::vector<uint32_t>& removed, bool dropIdat,
                  metaRebuild& out);

// True when the bytes contain "x:xmpmeta" or "<?xpacket", in any letter case.
bool looksLikeXMP(ByteView b);

// The TIFF structure at `offset` of an Exif item extent, directly or behind
// the six-byte EXIF identifier; the view runs to the end of `b`.
std::optional<ByteView> tiffAt(ByteView b, uint64_t offset);

// Where the TIFF structure of one Exif item extent begins. Writers disagree
// on the layout: the standard one is a 32-bit offset followed by "Exif\0\0"
// and the TIFF header, others store the EXIF identifier or the bare TIFF
// structure, and some count the offset from the start of the field.
std::optional<ByteView> heifExifTIFF(ByteView b);

// Inspects the TIFF structure of one Exif item extent, if it has one.
void parseExifItem(ByteView b, findings& f);

// Overwrites one Exif item extent with 00 00 00 06 "Exif\0\0" and a minimal
// little-endian TIFF structure (holding only the orientation when it is 2 to
// 8), zeros after it; an extent too small for that becomes all zero. With
// Apple HDR numbers, the structure is the one that also holds them when the
// extent has room for it, else the one without. Fails for an extent shorter
// than 8 bytes.
Error writeEmptyExif(std::span<uint8_t> b, int orientation, const AppleHdr& hdr = {});

}  // namespace brisdal::clean
