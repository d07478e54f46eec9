#pragma once
// Inspection of the PNG chunks the cleaner drops: text chunks are split into
// keyword and text (compressed text is inflated, with a cap), EXIF goes to the
// TIFF walk, XMP to the packet scan. Nothing here fails or changes the file;
// damaged chunks only make the report say less.
#include <string_view>

#include "clean/findings.h"
#include "core/bytes.h"

namespace brisdal::clean {

// Output cap for one compressed text: a few hundred bytes of deflate data can
// expand to gigabytes, and 1 MiB is far more than any keyword rule needs.
inline constexpr size_t kPNGInflateCap = 1048576;

// True when `type` is exactly the four bytes of `name`.
bool isChunkType(ByteView type, const char* name);

// One removed chunk: `type` is its four type bytes.
void notePNGChunk(ByteView type, ByteView data, findings& f);
void notePNGText(ByteView data, findings& f);
void notePNGzTXt(ByteView data, findings& f);
void notePNGiTXt(ByteView data, findings& f);
// Sets flags from a text chunk's keyword and its (decompressed) text.
void classifyTextKey(std::string_view keyword, ByteView text, findings& f);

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
