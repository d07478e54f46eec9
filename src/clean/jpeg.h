#pragma once
// The pieces of the JPEG cleaner, exposed for the tests: splitting a file
// into marker segments, noting what each holds, the keep rule for
// application and comment segments, and the orientation segment it writes.
#include <array>
#include <vector>

#include "clean/exif.h"
#include "clean/findings.h"
#include "core/bytes.h"
#include "core/error.h"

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

// Splits a whole file into records, as the cleaner does. Fails with
// errNotJPEG for what is no JPEG at all and with errTruncated for a file cut
// short.
JpegParse parseJPEG(ByteView in);

// The payload of an APPn or COM segment (the bytes after its length field),
// read behind any fill bytes; empty when the length field does not fit.
ByteView jpegPayload(ByteView raw);

// Notes what one segment reveals.
void noteJPEG(uint8_t marker, ByteView raw, findings& f);

// Bytes to write for one segment: the stored bytes, or a rewritten JFIF
// header owned by this value.
class SegmentBytes {
public:
    SegmentBytes() = default;
    static SegmentBytes view(ByteView v) {
        SegmentBytes s;
        s.view_ = v;
        return s;
    }
    static SegmentBytes owned(const std::array<uint8_t, 18>& b) {
        SegmentBytes s;
        s.own_ = b;
        s.owned_ = true;
        return s;
    }
    ByteView bytes() const { return owned_ ? ByteView(own_) : view_; }

private:
    ByteView view_;
    std::array<uint8_t, 18> own_{};
    bool owned_ = false;
};

struct KeepDecision {
    bool keep = false;     // the segment goes into the cleaned file
    SegmentBytes bytes;    // what to write for it when kept
    bool decided = false;  // the marker is an APPn or COM, which this rule decides
};

// Keeps the JFIF header (without its thumbnail), ICC profiles and the Adobe
// colour-transform segment; drops every other APPn and COM.
KeepDecision keepJPEGMeta(uint8_t marker, ByteView raw);

// A JFIF APP0 with its embedded thumbnail cut away; unchanged without one.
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
