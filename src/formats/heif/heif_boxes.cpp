#include "formats/heif/heif_boxes.h"

#include <algorithm>
#include <cstring>

#include "core/fields.h"
#include "formats/cleaners.h"

namespace brisdal::clean {
namespace {

Error unsafe() { return Error::of(errHEIFUnsafe); }

// A table parser hands back every entry or none: on a refusal the entries
// read so far go.
template <class T>
Error refuseTable(std::vector<T>& entries) {
    entries.clear();
    return unsafe();
}

// Brands that mark a still image or image sequence of the HEIF family,
// whatever the codec (HEVC, AV1 or any other).
constexpr const char kBrands[][5] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                     "heif", "mif1", "msf1", "miaf", "avif", "avis"};

bool isHEIFBrand(ByteView b) {
    if (b.size() != 4) return false;
    for (const char* brand : kBrands) {
        if (std::memcmp(b.data(), brand, 4) == 0) return true;
    }
    return false;
}

Error walkRange(ByteView data, boxReader boxes, const boxVisitor& visit, int depth);

// Visits one box and, for "meta", what it holds.
Error visitBox(ByteView data, const heifBox& b, const boxVisitor& visit, int depth) {
    if (Error e = visit(b.type, b.start, b.payload, b.end); e.failed()) return e;
    if (b.code() == fourcc("meta") && b.end - b.payload >= kFullBoxHeader) {
        if (depth >= kHEIFMaxMetaDepth) return unsafe();
        return walkRange(data, boxReader::children(data, b, kFullBoxHeader), visit, depth + 1);
    }
    return {};
}

Error walkRange(ByteView data, boxReader boxes, const boxVisitor& visit, int depth) {
    for (heifBox b; boxes.next(b);) {
        if (Error e = visitBox(data, b, visit, depth); e.failed()) return e;
    }
    return boxes.error();
}

// Box types that stand at the top level of the files this cleaner takes.
// One of them cut short by the end of the file is a truncated file; the
// open-ended size 0 is believed only for them.
constexpr const char kFileBoxes[][5] = {"ftyp", "meta", "mdat", "moov", "moof", "mfra",
                                        "free", "skip", "wide", "uuid", "meco"};

bool isFileBox(ByteView type) {
    for (const char* t : kFileBoxes) {
        if (std::memcmp(type.data(), t, 4) == 0) return true;
    }
    return false;
}

bool printable(ByteView type) {
    return std::all_of(type.begin(), type.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

bool looksLikeHEIF(ByteView file) {
    Reader r(file);
    if (file.size() < 16) return false;
    uint32_t size = r.be32();
    if (textOf(r.bytes(4)) != "ftyp") return false;
    if (size < 16 || size > file.size()) return false;
    if (isHEIFBrand(r.bytes(4))) return true;
    // Compatible brands from byte 16 on; one cut off by the box end is not read.
    for (uint64_t p = 16; p + 4 <= size; p += 4) {
        ByteView brand;
        if (r.peekAt(p, 4, brand) && isHEIFBrand(brand)) return true;
    }
    return false;
}

namespace {

// readBox without the error value: the box reader takes millions of boxes
// in a row, and passes on only the one failure that ends them.
bool readHeader(ByteView data, size_t start, size_t end, heifBox& out) {
    const size_t limit = std::min(end, data.size());
    if (start > limit || limit - start < 8) return false;
    Reader r(data.subspan(start, limit - start));
    const uint32_t size = r.be32();
    const ByteView type = r.bytes(4);
    size_t header = 8;
    uint64_t length = size;
    if (size == 0) {
        length = end - start;  // runs to the end of the enclosing range
    } else if (size == 1) {
        if (!r.has(8)) return false;
        length = r.be64();
        header = 16;
    }
    // `limit - start` is the room left, so the sum below cannot wrap.
    if (length < header || length > limit - start) return false;
    out.type = textOf(type);
    out.start = start;
    out.payload = start + header;
    out.end = start + static_cast<size_t>(length);
    return true;
}

}  // namespace

Error readBox(ByteView data, size_t start, size_t end, heifBox& out) {
    return readHeader(data, start, end, out) ? Error{} : unsafe();
}

boxReader boxReader::topLevel(ByteView file) {
    boxReader r(file);
    r.topLevel_ = true;
    return r;
}

bool boxReader::read(heifBox& b) {
    if (!readHeader(data_, pos_, end_, b)) {
        // At the top level the range is the file, and its 8 header bytes
        // are there: the size is what does not fit.
        failed_ = !topLevel_ || isFileBox(data_.subspan(pos_ + 4, 4));
        stopped_ = true;
        return false;
    }
    if (topLevel_ && endsFile(b)) {
        stopped_ = true;
        return false;
    }
    pos_ = b.end;
    return true;
}

bool boxReader::endsFile(const heifBox& b) const {
    const ByteView type = viewOf(b.type);
    const bool openEnded = Reader(data_.subspan(b.start, 4)).be32() == 0;
    return !printable(type) || (openEnded && !isFileBox(type));
}

Error boxReader::error() const { return failed_ ? unsafe() : Error{}; }

Error walkBoxes(ByteView data, size_t start, size_t end, const boxVisitor& visit) {
    return walkRange(data, boxReader(data, start, end), visit, 0);
}

Error walkFile(ByteView data, const boxVisitor& visit, size_t& tail) {
    tail = data.size();
    boxReader boxes = boxReader::topLevel(data);
    for (heifBox b; boxes.next(b);) {
        if (Error e = visitBox(data, b, visit, 0); e.failed()) return e;
    }
    if (boxes.failed()) return boxes.error();
    tail = boxes.pos();
    return {};
}

fullBox readFullBox(ByteView payload) {
    fullBox box;
    box.fields = Reader(payload);
    box.version = box.fields.u8();
    box.flags = box.fields.be24();
    return box;
}

Error refuse(const std::string& detail) { return Error::wrap(unsafe(), "%w: " + detail); }

Error parseINFE(ByteView payload, infeEntry& out) {
    out = {};
    fullBox box = readFullBox(payload);
    Reader& r = box.fields;
    if (!r.ok()) return unsafe();
    if (box.version == 2) {
        if (payload.size() < 12) return unsafe();
        out.id = r.be16();
    } else if (box.version == 3) {
        if (payload.size() < 14) return unsafe();
        out.id = r.be32();
    } else {
        return unsafe();
    }
    r.skip(2);  // item protection index
    out.itemType = std::string(textOf(r.bytes(4)));
    if (!r.ok()) return unsafe();

    // item name NUL, then for "mime" items content type NUL
    const CString name = splitCString(r.rest());
    if (out.itemType == "mime" && name.found) {
        const CString content = splitCString(name.rest);
        if (content.found) out.contentType = std::string(content.text);
    }
    return {};
}

Error parseIINF(ByteView payload, itemTable& out) {
    out.clear();
    if (payload.size() < 6) return {};
    fullBox box = readFullBox(payload);
    Reader& r = box.fields;
    uint32_t count = 0;
    if (box.version == 0) {
        count = r.be16();
    } else {
        if (payload.size() < 8) return unsafe();
        count = r.be32();
    }
    if (count > kHEIFMaxEntries) return unsafe();
    // Every child counts as an entry, whatever its type.
    boxReader entries(payload, r.pos(), payload.size());
    uint32_t i = 0;
    for (heifBox child; i < count && entries.next(child); ++i) {
        if (child.code() != fourcc("infe")) continue;
        infeEntry entry;
        if (Error e = parseINFE(entries.payload(child), entry); e.failed()) {
            out.clear();
            return e;
        }
        // Readers disagree on which of two entries for one ID counts:
        // the cleaner cannot know which one the picture is read with.
        if (!out.emplace(entry.id, itemInfo{std::move(entry.itemType), std::move(entry.contentType)}).second) {
            out.clear();
            return unsafe();
        }
    }
    if (entries.failed()) out.clear();
    return entries.error();
}

Error parseILOC(ByteView payload, std::vector<ilocItem>& out) {
    out.clear();
    if (payload.size() < 6) return refuseTable(out);
    fullBox box = readFullBox(payload);
    Reader& r = box.fields;
    const uint8_t sizes = r.u8();
    const uint8_t sizes2 = r.u8();
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const unsigned baseSize = sizes2 >> 4, indexSize = sizes2 & 15;
    if (offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8) return refuseTable(out);

    const bool wide = box.version >= 2;                           // 32-bit counts and IDs
    const bool hasMethod = box.version == 1 || box.version == 2;  // method and extent index
    if (payload.size() < (wide ? 10u : 8u)) return refuseTable(out);
    const uint32_t count = wide ? r.be32() : r.be16();
    if (count > kHEIFMaxEntries) return refuseTable(out);

    size_t extents = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ilocItem item;
        item.start = r.pos();
        item.id = wide ? r.be32() : r.be16();
        if (hasMethod) item.method = r.be16() & 15;  // 12 reserved bits above it
        item.dref = r.be16();
        item.base = r.beN(baseSize);
        const uint16_t n = r.be16();
        if (!r.ok()) return refuseTable(out);
        if (n > kHEIFMaxExtents - extents || n > payload.size() - extents) return refuseTable(out);
        extents += n;
        item.extents.reserve(n);
        for (uint16_t k = 0; k < n; ++k) {
            if (hasMethod) r.beN(indexSize);  // extent index: not needed
            ilocExtent e;
            e.offset = r.beN(offsetSize);
            e.length = r.beN(lengthSize);
            if (!r.ok()) return refuseTable(out);
            item.extents.push_back(e);
        }
        item.end = r.pos();
        // The data would lie in another file, out of our reach.
        if (item.dref != 0) return refuseTable(out);
        out.push_back(std::move(item));
    }
    return {};
}

// One reference box of an "iref": the referring item, a count and the
// items referred to, each ID of `idSize` bytes.
Error parseReference(ByteView data, const heifBox& b, unsigned idSize, size_t& targets, itemReference& ref) {
    Reader r(payloadOf(data, b));
    ref.type = std::string(b.type);
    ref.from = uint32_t(r.beN(idSize));
    const uint16_t n = r.be16();
    if (!r.ok() || !r.has(uint64_t(n) * idSize) || n > kHEIFMaxExtents - targets) return unsafe();
    targets += n;
    ref.to.reserve(n);
    for (uint16_t k = 0; k < n; ++k) ref.to.push_back(uint32_t(r.beN(idSize)));
    ref.start = b.start;
    ref.end = b.end;
    return {};
}

Error parseIREF(ByteView payload, std::vector<itemReference>& out, size_t& used) {
    out.clear();
    used = 0;
    const fullBox box = readFullBox(payload);
    if (!box.fields.ok() || box.version > 1) return refuseTable(out);
    const unsigned idSize = box.version == 0 ? 2 : 4;
    size_t targets = 0;
    boxReader refs(payload, kFullBoxHeader, payload.size());
    for (heifBox b; refs.next(b);) {
        itemReference ref;
        if (out.size() >= kHEIFMaxEntries || parseReference(payload, b, idSize, targets, ref).failed())
            return refuseTable(out);
        out.push_back(std::move(ref));
    }
    if (refs.failed()) return refuseTable(out);
    used = refs.pos();
    return {};
}

Error parseIPMA(ByteView payload, std::vector<propertyEntry>& out, size_t& used) {
    out.clear();
    used = 0;
    fullBox box = readFullBox(payload);
    Reader& r = box.fields;
    const uint32_t count = r.be32();
    if (!r.ok() || box.version > 1 || count > kHEIFMaxEntries) return refuseTable(out);
    const unsigned idSize = box.version == 0 ? 2 : 4;
    const unsigned assocSize = (box.flags & 1) ? 2 : 1;  // property index of 15 or 7 bits
    // Each entry takes at least its item id and its count of associations:
    // a count the table cannot hold is refused before memory is taken for it.
    if (uint64_t{count} * (idSize + 1) > r.remaining()) return refuseTable(out);
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        propertyEntry e;
        e.start = r.pos();
        e.item = uint32_t(r.beN(idSize));
        const uint8_t n = r.u8();
        if (!r.has(uint64_t(n) * assocSize)) return refuseTable(out);
        e.properties.reserve(n);
        for (uint8_t k = 0; k < n; ++k) {
            // The top bit marks the property as essential.
            const uint16_t v = assocSize == 2 ? r.be16() : uint16_t(r.u8() << 8);
            e.properties.push_back(assocSize == 2 ? uint16_t(v & 0x7FFF) : uint16_t((v >> 8) & 0x7F));
            if (v & 0x8000) e.essential.push_back(e.properties.back());
        }
        if (!r.ok()) return refuseTable(out);
        e.end = r.pos();
        out.push_back(std::move(e));
    }
    used = r.pos();
    return {};
}

Error parsePITM(ByteView payload, uint32_t& id) {
    fullBox box = readFullBox(payload);
    id = box.version == 0 ? box.fields.be16() : box.fields.be32();
    if (!box.fields.ok() || box.version > 1) return unsafe();
    return {};
}

Error parseGRPL(ByteView payload, std::vector<uint32_t>& ids) {
    ids.clear();
    boxReader groups(payload);
    for (heifBox group; groups.next(group);) {
        fullBox box = readFullBox(groups.payload(group));
        Reader& r = box.fields;
        r.skip(4);  // the group's own ID
        const uint32_t n = r.be32();
        if (!r.ok() || !r.has(uint64_t(n) * 4) || n > kHEIFMaxExtents - ids.size()) return unsafe();
        for (uint32_t k = 0; k < n; ++k) ids.push_back(r.be32());
    }
    return groups.error();
}

}  // namespace brisdal::clean
