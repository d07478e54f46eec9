#pragma once
// The few properties of an HDR gain map that the cleaners keep, read from an
// XMP packet and written into a new one.
#include <cstdint>

#include "core/bytes.h"

namespace brisdal::clean {

// What an XMP packet says about an HDR gain map. Only properties whose names
// and values pass the checks of the reducers below count.
struct XmpGainMap {
    bool version = false;        // hdrgm:Version
    bool params = false;         // an hdrgm parameter besides the version
    bool directory = false;      // a Container:Directory naming an item GainMap
    uint64_t gainMapLength = 0;  // that item's Item:Length, 0 when not given
    bool apple = false;          // Apple's apdi gain-map type or an HDRGainMap property

    bool any() const { return version || params || directory || apple; }
};
XmpGainMap xmpGainMap(ByteView packet);

// Reducers: a new packet written from scratch that holds only the named
// properties of `packet`, in a fixed layout and with the usual prefixes (some
// gain-map readers match prefixes, not namespaces). Values are copied only
// when they are well-formed numbers or one of a few fixed words; nothing
// else of the input (no names, identifiers, dates, toolkit) can reach the
// output. Empty when the packet holds none of them or cannot be read as XML.
// The output carries an xpacket wrapper when the input did.
//
// hdrgm:Version and a Container:Directory with the items Primary and GainMap
// only, the GainMap's Item:Length set to `gainMapLength`. The directory is
// written only when the input's names a GainMap.
Bytes xmpReducePrimary(ByteView packet, uint64_t gainMapLength);
// Every hdrgm property (the version and the gain-map parameters): the XMP of
// a gain-map image.
Bytes xmpReduceGainMapParams(ByteView packet);
// Apple's HDRGainMap properties (HDRGainMapVersion, HDRGainMapHeadroom) and
// the apdi properties that mark and describe an auxiliary image as the HDR
// gain map.
Bytes xmpReduceApple(ByteView packet);

// Pads a packet to exactly `length` bytes with blanks, inside the xpacket
// wrapper when it has one and after the root element otherwise, as XMP lets
// a packet grow in place. False, and the packet unchanged, when it is longer.
bool padXMP(Bytes& packet, size_t length);

// True when `packet` is exactly what the reducers write for it, give or take
// padding: a packet the cleaners wrote themselves, which holds nothing to
// report.
bool isOwnXMP(ByteView packet);

}  // namespace brisdal::clean
