#pragma once
// The RIFF/WebP container as the WebP cleaner reads and writes it.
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
// follows the last chunk.
Bytes writeWebP(const std::vector<webpChunk>& chunks, Bytes room = {});

}  // namespace brisdal::clean
