#pragma once
// The structure of HEIF-family files (HEIC, HEIF, AVIF): brand recognition,
// the box tree of the ISO base media file format, and the two item tables
// that say what each item is ("iinf"/"infe") and where its bytes lie ("iloc").
//
// Everything here only reads. It is strict on purpose: the cleaner writes into
// a file it does not rebuild, so any doubt about the structure is a refusal
// (errHEIFUnsafe), never a guess. All numbers are big-endian. Positions are
// byte offsets into the buffer passed in; nothing is copied but the short
// type texts and the decoded tables.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

// Bounds on what a damaged or hostile table may make us hold in memory.
inline constexpr uint32_t kHEIFMaxEntries = 100000;  // "iinf" entries, "iloc" items
// Extents of all "iloc" items together. With offset and length sizes of 0 an
// extent takes no bytes in the table, so the item limit alone would let a
// 600 KB table declare 100000 x 65535 extents.
inline constexpr size_t kHEIFMaxExtents = 1000000;
// Nested "meta" boxes entered by walkBoxes. Real files have one level; a
// deeper nest is refused rather than walked (each level costs stack).
inline constexpr int kHEIFMaxMetaDepth = 32;

// True when the "ftyp" box at the start names a HEIF brand, as the major
// brand or as one of the compatible brands. Never fails.
bool looksLikeHEIF(ByteView file);

struct heifBox {
    std::string_view type;  // the four type characters, a view into the data
    size_t start = 0;       // first byte of the header
    size_t payload = 0;     // first byte after the 8- or 16-byte header
    size_t end = 0;         // one past the last byte
};

// Reads the box header at `start` inside the range that ends at `end`.
// Size 0 runs to `end`; size 1 takes the 64-bit size that follows the type.
Error readBox(ByteView data, size_t start, size_t end, heifBox& out);

// Called for each box, depth first: (type, box start, payload start, box end).
// A failed error stops the walk and is returned unchanged.
using boxVisitor = std::function<Error(std::string_view type, size_t start, size_t payload, size_t end)>;

// Visits every box in [start, end). Only "meta" boxes are entered (after their
// four bytes of version and flags); fewer than 8 bytes left over end a range.
Error walkBoxes(ByteView data, size_t start, size_t end, const boxVisitor& visit);

struct itemInfo {
    std::string itemType;     // the four characters as stored
    std::string contentType;  // for "mime" items; empty otherwise
};
using itemTable = std::unordered_map<uint32_t, itemInfo>;

// Decodes an "iinf" payload (starting with version and flags). A later entry
// with the same item ID replaces an earlier one. An empty payload is an empty table.
Error parseIINF(ByteView payload, itemTable& out);

struct infeEntry {
    uint32_t id = 0;
    std::string itemType;
    std::string contentType;
};
// Decodes one "infe" payload; only versions 2 and 3 are understood.
Error parseINFE(ByteView payload, infeEntry& out);

struct ilocExtent {
    uint64_t offset = 0;
    uint64_t length = 0;
};
struct ilocItem {
    uint32_t id = 0;
    int method = 0;     // 0 file offsets, 1 offsets into "idat", 2 into another item
    uint16_t dref = 0;  // always 0 in a table returned without error
    uint64_t base = 0;
    std::vector<ilocExtent> extents;
};
// Decodes an "iloc" payload; items and extents in stored order.
Error parseILOC(ByteView payload, std::vector<ilocItem>& out);

}  // namespace brisdal::clean
