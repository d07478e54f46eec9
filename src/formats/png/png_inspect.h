#pragma once
// Inspection of the PNG chunks the cleaner drops: text chunks are split into
// keyword and text (compressed text is inflated, within limits), EXIF goes to
// the TIFF walk, XMP to the packet scan. Nothing here fails or changes the
// file; damaged chunks only make the report say less.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/findings.h"
#include "core/bytes.h"

namespace brisdal::clean {

// Limits on inflating compressed texts.
//
// Output cap for one text: a few hundred bytes of deflate data can expand to
// gigabytes, and 1 MiB is far more than any keyword rule needs.
inline constexpr size_t kPNGInflateCap = 1048576;
// Output of all texts of one file together: the cap alone still lets a file
// of thousands of small compressed texts inflate a thousand times its size,
// and the XMP scan then reads all of it. Real files hold a few texts of some
// kilobytes; 4 MiB, four texts at the cap, is never reached by them. The share
// that grows with the file (one byte of text per byte of file) keeps a large
// file's inspection within a few times the cost of reading it.
inline constexpr size_t kPNGInflateFloor = 4u << 20;
inline constexpr size_t kPNGInflatePerFileByte = 1;
// What each inflated text costs at least: setting up a stream and its first
// output block is work whether or not text comes out, so a file of many tiny
// streams spends the budget too.
inline constexpr size_t kPNGInflateMinCharge = 4096;

// What is left of one file's inflation budget. Past it, compressed texts are
// still dropped and named by their keyword, but not inflated.
struct InflateBudget {
    size_t left;
    bool profileTaken = false;  // the one colour profile allowed past the cap of a text
    explicit InflateBudget(size_t fileSize)
        : left(std::max(kPNGInflateFloor, fileSize * kPNGInflatePerFileByte)) {}
};

// True when `type` is exactly the four bytes of `name`.
inline bool isChunkType(ByteView type, const char* name) {
    return type.size() == 4 && std::memcmp(type.data(), name, 4) == 0;
}

// A "gIFx" chunk (a GIF application extension: application identifier (8),
// authentication code (3), data) that is the XMP application, or whose data
// is an XMP packet under another name.
bool gIFxHoldsXMP(ByteView data);

// A colour profile is at most this long, and inflating one stops at what a
// profile of its stream's size can plausibly be: real profiles run from a few
// hundred bytes to a few megabytes, and compress a few times at most.
inline constexpr size_t kProfileCap = size_t{64} << 20;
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
