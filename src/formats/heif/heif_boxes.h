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
#include "core/fourcc.h"
#include "core/limits.h"

namespace brisdal::clean {

// True when the "ftyp" box at the start names a HEIF brand, as the major
// brand or as one of the compatible brands. Never fails.
bool looksLikeHEIF(ByteView file);

struct heifBox {
    std::string_view type;  // the four type characters, a view into the data
    size_t start = 0;       // first byte of the header
    size_t payload = 0;     // first byte after the 8- or 16-byte header
    size_t end = 0;         // one past the last byte

    uint32_t code() const { return fourcc(type); }
    size_t headerSize() const { return payload - start; }
};

// The payload of `b` in `data`, the buffer it was read from: the box's own
// bytes, which a parser of the box cannot read past.
inline ByteView payloadOf(ByteView data, const heifBox& b) { return data.subspan(b.payload, b.end - b.payload); }

// Reads the box header at `start` inside the range that ends at `end`.
// Size 0 runs to `end`; size 1 takes the 64-bit size that follows the type.
Error readBox(ByteView data, size_t start, size_t end, heifBox& out);

// Reads the boxes of one range of a buffer one after another, each bounded
// by the range:
//
//     boxReader boxes = boxReader::children(data, parent);
//     for (heifBox b; boxes.next(b);) {
//         switch (b.code()) { case fourcc("iloc"): ... }
//     }
//     if (boxes.failed()) ...
//
// Fewer than 8 bytes left over end a range without failing: no header fits
// in them. A header that does not fit the range ends the reading for good,
// as a failure for the caller to check after the loop; what the range holds
// behind it cannot be found. Offsets in the boxes are into the whole buffer.
class boxReader {
public:
    boxReader(ByteView data, size_t start, size_t end) : data_(data), pos_(start), end_(end) {}
    explicit boxReader(ByteView data) : boxReader(data, 0, data.size()) {}

    // The boxes inside `parent`, after the first `skip` bytes of its payload
    // (kFullBoxHeader for a full box such as "meta"); none when the payload
    // is shorter than that.
    static boxReader children(ByteView data, const heifBox& parent, size_t skip = 0) {
        const size_t start = parent.end - parent.payload < skip ? parent.end : parent.payload + skip;
        return boxReader(data, start, parent.end);
    }

    // The top-level boxes of a whole file. Here a box that does not fit is
    // most often bytes appended after the file: reading stops, without
    // failing, at the first bytes that are not a box fitting in the file:
    // a type that is not four printable characters, a size that runs past
    // the end or is smaller than its header, or size 0 ("to the end") on a
    // box that is not one of the file's own top-level kinds. Only a box of
    // one of those kinds that runs past the end fails: the file was cut short.
    static boxReader topLevel(ByteView file);

    // The next box; false at the end of the range, after a failure, and
    // where a top-level reading stops.
    bool next(heifBox& b) {
        // The end of a range is told here, without a call: many boxes hold
        // an empty list.
        if (stopped_ || pos_ > end_ || end_ - pos_ < 8) return false;
        return read(b);
    }

    bool failed() const { return failed_; }
    Error error() const;  // errHEIFUnsafe once failed
    // Where the last box read ends (the start, before any): where the bytes
    // left over, or the header that failed, begin.
    size_t pos() const { return pos_; }
    ByteView payload(const heifBox& b) const { return payloadOf(data_, b); }

private:
    bool read(heifBox& b);
    bool endsFile(const heifBox& b) const;

    ByteView data_;
    size_t pos_ = 0, end_ = 0;
    bool failed_ = false;
    bool topLevel_ = false;
    bool stopped_ = false;  // for good: at a failure, or where a top-level reading stops
};

// Called for each box, depth first: (type, box start, payload start, box end).
// A failed error stops the walk and is returned unchanged.
using boxVisitor = std::function<Error(std::string_view type, size_t start, size_t payload, size_t end)>;

// Visits every box in [start, end). Only "meta" boxes are entered (after their
// four bytes of version and flags); fewer than 8 bytes left over end a range.
Error walkBoxes(ByteView data, size_t start, size_t end, const boxVisitor& visit);

// Walks a whole file like walkBoxes, reading its top level as
// boxReader::topLevel does: it stops without failing at the first bytes that
// are not a box, and fails when a box of the file's own kinds was cut short.
// `tail` is where it stopped (the file size when every byte belongs to a box).
Error walkFile(ByteView data, const boxVisitor& visit, size_t& tail);

// True when every byte is zero: padding, or what a cleaning left.
inline bool allZero(ByteView b) {
    for (uint8_t c : b) {
        if (c != 0) return false;
    }
    return true;
}

// A full box begins its payload with a version byte and 24 bits of flags.
inline constexpr size_t kFullBoxHeader = 4;

struct fullBox {
    uint8_t version = 0;
    uint32_t flags = 0;
    // The payload, read from just after the version and flags: the box's own
    // fields. Positions count from the payload's start. Failed when the
    // payload is too short for the header.
    Reader fields;
};
// Reads the version and flags at the start of a full box's payload.
fullBox readFullBox(ByteView payload);

// errHEIFUnsafe with what was refused after its text: the user sees the
// file refused, the log says why.
Error refuse(const std::string& detail);

struct itemInfo {
    std::string itemType;     // the four characters as stored
    std::string contentType;  // for "mime" items; empty otherwise
};
using itemTable = std::unordered_map<uint32_t, itemInfo>;

// Decodes an "iinf" payload (starting with version and flags). Two entries
// with the same item ID are refused. An empty payload is an empty table.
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
    size_t start = 0, end = 0;  // the entry's bytes in the payload
};
// Decodes an "iloc" payload; items and extents in stored order.
Error parseILOC(ByteView payload, std::vector<ilocItem>& out);

// One reference of an "iref" box: `from` refers to each item of `to` in the
// way `type` names ("thmb": is a thumbnail of, "auxl": is an auxiliary image
// such as the alpha plane of, "dimg": is derived from, ...).
struct itemReference {
    std::string type;
    uint32_t from = 0;
    std::vector<uint32_t> to;
    size_t start = 0, end = 0;  // the reference box in the payload
};
// Decodes an "iref" payload (version 0 with 16-bit, 1 with 32-bit item IDs).
// `used` is where the last reference box ends; fewer than 8 bytes may follow.
Error parseIREF(ByteView payload, std::vector<itemReference>& out, size_t& used);

// One item's entry of an "ipma" box, which lists the properties of items.
struct propertyEntry {
    uint32_t item = 0;
    std::vector<uint16_t> properties;  // 1-based positions in "ipco"; 0 for none
    std::vector<uint16_t> essential;   // those of them a reader must understand
    size_t start = 0, end = 0;         // in the payload
};
// Decodes an "ipma" payload (versions 0 and 1). `used` is where the last
// entry ends.
Error parseIPMA(ByteView payload, std::vector<propertyEntry>& out, size_t& used);

// The primary item of a "pitm" payload (versions 0 and 1).
Error parsePITM(ByteView payload, uint32_t& id);

// Every entity ID named by the groups of a "grpl" payload (a list of boxes,
// each version and flags, group ID, count and the IDs).
Error parseGRPL(ByteView payload, std::vector<uint32_t>& ids);

}  // namespace brisdal::clean
