#pragma once
// The pieces of the JPEG cleaner, exposed for the tests: splitting a file
// into marker segments, noting what each holds, the keep rule for
// application and comment segments, and the orientation segment it writes.
#include <algorithm>
#include <array>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "formats/exif.h"
#include "formats/findings.h"

namespace brisdal::clean {

// One record of the split: a marker segment, or a run of length-less markers
// in a row. A view into the bytes it was split from. `raw` starts at the
// first 0xFF of the marker, so fill bytes (extra 0xFF in front of the marker
// code) belong to it, and ends where the next record's first 0xFF starts:
// after the marker code for the length-less markers, after the payload for
// the others, and for a start of scan after all the entropy-coded data that
// follows its header: up to the first marker code from 0xC0 up that is no
// restart marker. Lower codes there are damage that decoders skip, and stay
// scan data.
//
// The length-less markers (restart markers and the temporary marker) take
// two bytes each, and one record each would cost many times that. A run of
// them is one record, with the code of its first marker; only a temporary
// marker behind restart markers starts a new one (it is where the
// orientation segment may have to go).
struct jseg {
    uint8_t marker;
    ByteView raw;
};

struct JpegParse {
    std::vector<jseg> segs;  // starts with the start of image, ends with the end of image
    ByteView trailer;        // whatever follows the end-of-image marker
    Error err;
};

// Splits a whole file into records, as the cleaner does. Bytes where a
// marker must stand are passed over to the next marker, as decoders pass
// over them, and belong to no record. Fails with errNotJPEG for what is no
// JPEG at all and with errTruncated for a file cut short.
JpegParse parseJPEG(ByteView in);

// The payload of an APPn or COM segment (the bytes after its length field),
// read behind any fill bytes; empty when the length field does not fit.
ByteView jpegPayload(ByteView raw);

// Bytes to write for one segment: the stored bytes, or a segment rebuilt to
// its fixed fields (a JFIF or Adobe header, a number of lines) owned by this
// value.
class SegmentBytes {
public:
    static constexpr size_t kMaxOwned = 18;
    SegmentBytes() = default;
    static SegmentBytes view(ByteView v) {
        SegmentBytes s;
        s.view_ = v;
        return s;
    }
    static SegmentBytes owned(ByteView b) {
        SegmentBytes s;
        s.size_ = std::min(b.size(), kMaxOwned);
        std::copy_n(b.begin(), s.size_, s.own_.begin());
        s.owned_ = true;
        return s;
    }
    ByteView bytes() const { return owned_ ? ByteView(own_).first(size_) : view_; }

private:
    ByteView view_;
    std::array<uint8_t, kMaxOwned> own_{};
    size_t size_ = 0;
    bool owned_ = false;
};

struct KeepDecision {
    bool keep = false;     // the segment goes into the cleaned file
    SegmentBytes bytes;    // what to write for it when kept
    bool decided = false;  // the marker is an APPn or COM, which this rule decides
};

// Keeps the JFIF header and the Adobe colour-transform segment, each in its
// fixed form, and an ICC profile segment that can be part of a profile;
// drops every other APPn and COM. Judged one segment at a time: the cleaner
// also holds the ICC segments of a file together to one profile.
KeepDecision keepJPEGMeta(uint8_t marker, ByteView raw);

// A JFIF APP0 in its fixed form: marker, length 16 and the 14 bytes of the
// header, thumbnail width and height 0; the stored bytes when they are just
// that. Unchanged when the payload is too short to hold the header.
SegmentBytes jfifWithoutThumb(ByteView raw, ByteView payload);

// The APP1 the cleaner writes: without Apple numbers the 36 bytes that hold
// only the orientation (2 to 8); with them, the orientation (1 to 8, or none)
// beside a minimal Apple maker note that holds just those numbers.
Bytes orientationSegment(int orientation, const AppleHdr& apple = {});

// The two forms of an ISO 21496-1 APP2 segment: the version alone, which
// the primary image carries, and the gain-map parameters, which the gain-map
// image carries and which must read as numbers (readIsoGainMap), nothing
// beyond them. `none` for anything else, which is never kept. What is kept
// is written anew from the numbers.
enum class IsoGainMap { none, version, metadata };
IsoGainMap isoGainMapSegment(ByteView payload);

// The MPF APP2 payload the cleaner writes for a kept gain map: "MPF" 00 and
// a big-endian TIFF structure with the version, the number of images (2) and
// their two entries, nothing else. True when `payload` has exactly that form.
bool isOwnMPF(ByteView payload);

}  // namespace brisdal::clean
