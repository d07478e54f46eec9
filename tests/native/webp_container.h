#pragma once
// The RIFF/WebP container, written from its chunks for tests and benchmarks.
//
//   "RIFF" | size (4, little-endian: bytes after this field) | "WEBP" | chunks
//   chunk: FourCC (4) | payload length n (4, little-endian) | payload | 0x00 if n is odd
#include <string>
#include <vector>

#include "core/bytes.h"

namespace brisdal::clean {

struct webpChunk {
    std::string id;  // the four FourCC characters as they stand, e.g. "XMP "
    Bytes data;      // the payload, without its pad byte
};

// A complete RIFF/WebP file from the chunks in order: the RIFF size is the
// output length minus 8, every odd payload gets a zero pad byte, and nothing
// follows the last chunk. An id shorter than four is filled with zeros.
inline Bytes writeWebP(const std::vector<webpChunk>& chunks) {
    size_t body = 4;  // "WEBP"
    for (const webpChunk& c : chunks) body += 8 + c.data.size() + (c.data.size() & 1);
    Bytes out;
    out.reserve(8 + body);
    append(out, viewOf("RIFF"));
    putLE32(out, static_cast<uint32_t>(body));
    append(out, viewOf("WEBP"));
    for (const webpChunk& c : chunks) {
        for (size_t i = 0; i < 4; ++i) out.push_back(i < c.id.size() ? uint8_t(c.id[i]) : 0);
        putLE32(out, static_cast<uint32_t>(c.data.size()));
        append(out, c.data);
        if (c.data.size() & 1) out.push_back(0);
    }
    return out;
}

}  // namespace brisdal::clean
