#pragma once
// Inspection of the PNG chunks the cleaner drops: text chunks are split into
// keyword and text (compressed text is inflated, within limits), EXIF goes to
// the TIFF walk, XMP to the packet scan. Nothing here fails or changes the
// file; damaged chunks only make the report say less.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/bytes.h"
#include "core/limits.h"
#include "formats/findings.h"

namespace brisdal::clean {

// What is left of one file's inflation budget. Past it, compressed texts are
// still dropped and named by their keyword, but not inflated.
struct InflateBudget {
    size_t left;
    bool profileTaken = false;  // the one colour profile allowed past the cap of a text
    explicit InflateBudget(size_t fileSize) : left(std::max(kPNGInflateFloor, fileSize * kPNGInflatePerFileByte)) {}
};

// True when `type` is exactly the four bytes of `name`.
inline bool isChunkType(ByteView type, const char* name) {
    return type.size() == 4 && std::memcmp(type.data(), name, 4) == 0;
}

// A "gIFx" chunk (a GIF application extension: application identifier (8),
// authentication code (3), data) that is the XMP application, or whose data
// is an XMP packet under another name.
bool gIFxHoldsXMP(ByteView data);

inline size_t profileCapFor(size_t streamSize) {
    return std::min(kProfileCap, std::max(kPNGInflateCap, streamSize * 64));
}

// One removed chunk: `type` is its four type bytes. A colour profile held
// as text ("Raw profile type icc") is put into `profile` when that is still
// empty and the text reads as one; it is then not noted, as it is not lost.
void notePNGChunk(ByteView type, ByteView data, findings& f, InflateBudget& budget, Bytes* profile = nullptr);
void notePNGText(ByteView data, findings& f, Bytes* profile = nullptr);
void notePNGzTXt(ByteView data, findings& f, InflateBudget& budget, Bytes* profile = nullptr);
void notePNGiTXt(ByteView data, findings& f, InflateBudget& budget, Bytes* profile = nullptr);
// Sets flags from a text chunk's keyword and its (decompressed) text.
void classifyTextKey(std::string_view keyword, ByteView text, findings& f, Bytes* profile = nullptr);

// The bytes of a raw profile as ImageMagick writes them into a text chunk:
// a line with the profile's name, a line with its length in decimal, then
// that many bytes in hexadecimal, broken into lines. Empty when the text is
// not one.
Bytes rawProfileBytes(ByteView text);

// Inflates a zlib stream (RFC 1950 framing) until it ends, fails, or `cap`
// bytes have come out; nothing beyond the cap is ever produced. `failed` is
// set for a bad header, a preset-dictionary stream, corrupt data and a stream
// that stops before its end; `out` holds whatever came out before that.
struct Inflated {
    Bytes out;
    bool failed = false;
};
Inflated inflateCapped(ByteView zlibStream, size_t cap = kPNGInflateCap);

}  // namespace brisdal::clean
