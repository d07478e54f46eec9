#pragma once
// Dates and user data of HEIF image sequences: the "moov" box and its tracks.
//
// A sequence carries creation and modification times in its movie, track and
// media headers ("mvhd", "tkhd", "mdhd"), and may carry a location, dates,
// names, comments and XMP in user data ("udta"), in item lists
// ("meta"/"ilst", with or without a "keys" table) and in XMP "uuid" boxes.
//
// Like the rest of the HEIF cleaner nothing is rebuilt: the time fields and
// the payloads of those entries are overwritten with zeros where they lie, so
// every box keeps its size and the chunk offsets into "mdat" ("stco", "co64")
// and the item locations stay valid. A zeroed entry reads as an empty one,
// and zeros are what a second cleaning sees as nothing left to remove.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "formats/findings.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"

namespace brisdal::clean {

// Refuses (errHEIFUnsafe) when one of `writes` would change a byte of a
// track's sample data, as the sample tables of the `movies` (the top-level
// "moov" boxes) place it: a frame of the sequence, or the picture of a
// thumbnail track.
Error checkSampleWrites(ByteView in, const heifPlan& plan, const std::vector<byteRange>& movies,
                        std::vector<byteRange> writes);

// The chunks of every track's samples, as the sample tables of the
// top-level "moov" boxes before `tail` place them, cut at `tail`; in table
// order. Nothing when a track's tables cannot be read to their end: where
// its other samples lie is not known then.
std::optional<std::vector<byteRange>> trackSamples(ByteView in, size_t tail);

// Reads every top-level "moov" box of `in` (a file whose top-level box tree
// planHEIF has accepted into `plan`) and lists the byte ranges to set to zero,
// in file order and disjoint; only ranges holding a non-zero byte are listed.
// Sets in `f` the flags of what those ranges hold.
//
// A damaged box inside "moov" ends the reading of the box list it stands in:
// what lies behind it is neither reported nor changed. Fails (errHEIFUnsafe)
// only when a range would overwrite bytes of an item that is not metadata, or
// when an Exif or XMP item the cleaner rewrites lies inside "moov" (its new
// bytes would change the boxes read here), or when a write of the plan lands
// in a track's sample data (checkSampleWrites). On failure `f` is incomplete and
// meant to be dropped with the file.
Error planHEIFMovie(ByteView in, const heifPlan& plan, std::vector<byteRange>& zeroed, findings& f);

// Sets in `f` the flags of what a "udta", "meta" or "uuid" box of a movie or
// a track holds, as the sequence cleaner names them; changes nothing.
void noteMovieMetadata(ByteView in, const heifBox& box, findings& f);

// Calls `visit` with the file offset and length of each chunk of a track's
// sample data, as far as its tables ("stco"/"co64", "stsc", "stsz"/"stz2")
// can be read; `visit` gives false to stop. Positions of `trak` are into
// `in`, the chunk offsets are the file's own.
void eachTrackChunk(ByteView in, const heifBox& trak, const std::function<bool(uint64_t, uint64_t)>& visit);

}  // namespace brisdal::clean
