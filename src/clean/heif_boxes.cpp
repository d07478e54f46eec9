#include "clean/heif_boxes.h"

#include <algorithm>
#include <cstring>

#include "clean/cleaners.h"
#include "core/fields.h"

namespace brisdal::clean {
namespace {

Error unsafe() { return Error::of(errHEIFUnsafe); }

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

Error walkRange(ByteView data, size_t start, size_t end, const boxVisitor& visit, int depth);

// Visits one box and, for "meta", what it holds.
Error visitBox(ByteView data, const heifBox& b, const boxVisitor& visit, int depth) {
    if (Error e = visit(b.type, b.start, b.payload, b.end); e.failed()) return e;
    if (b.type == "meta" && b.end - b.payload >= 4) {
        if (depth >= kHEIFMaxMetaDepth) return unsafe();
        return walkRange(data, b.payload + 4, b.end, visit, depth + 1);
    }
    return {};
}

Error walkRange(ByteView data, size_t start, size_t end, const boxVisitor& visit, int depth) {
    size_t pos = start;
    while (pos <= end && end - pos >= 8) {
        heifBox b;
        if (Error e = readBox(data, pos, end, b); e.failed()) return e;
        if (Error e = visitBox(data, b, visit, depth); e.failed()) return e;
        pos = b.end;
    }
    return {};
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

Error readBox(ByteView data, size_t start, size_t end, heifBox& out) {
    const size_t limit = std::min(end, data.size());
    if (start > limit || limit - start < 8) return unsafe();
    Reader r(data.subspan(start, limit - start));
    const uint32_t size = r.be32();
    const ByteView type = r.bytes(4);
    size_t header = 8;
    uint64_t length = size;
    if (size == 0) {
        length = end - start;  // runs to the end of the enclosing range
    } else if (size == 1) {
        if (!r.has(8)) return unsafe();
        length = r.be64();
        header = 16;
    }
    // `limit - start` is the room left, so the sum below cannot wrap.
    if (length < header || length > limit - start) return unsafe();
    out.type = textOf(type);
    out.start = start;
    out.payload = start + header;
    out.end = start + static_cast<size_t>(length);
    return {};
}

Error walkBoxes(ByteView data, size_t start, size_t end, const boxVisitor& visit) {
    return walkRange(data, start, end, visit, 0);
}

Error walkFile(ByteView data, const boxVisitor& visit, size_t& tail) {
    const size_t end = data.size();
    size_t pos = 0;
    tail = end;
    while (pos < end) {
        ByteView head;
        if (!Reader(data).peekAt(pos, 8, head)) break;
        const ByteView type = head.subspan(4, 4);
        const bool ours = isFileBox(type);
        const bool openEnded = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0;
        if (!printable(type) || (openEnded && !ours)) break;
        heifBox b;
        if (readBox(data, pos, end, b).failed()) {
            if (ours) return unsafe();
            break;
        }
        if (Error e = visitBox(data, b, visit, 0); e.failed()) return e;
        pos = b.end;
    }
    tail = pos;
    return {};
}

Error parseINFE(ByteView payload, infeEntry& out) {
    out = {};
    Reader r(payload);
    if (payload.size() < 4) return unsafe();
    const uint8_t version = r.u8();
    r.skip(3);  // flags
    if (version == 2) {
        if (payload.size() < 12) return unsafe();
        out.id = r.be16();
    } else if (version == 3) {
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
    Reader r(payload);
    const uint8_t version = r.u8();
    r.skip(3);
    uint32_t count = 0;
    size_t pos = 0;
    if (version == 0) {
        count = r.be16();
        pos = 6;
    } else {
        if (payload.size() < 8) return unsafe();
        count = r.be32();
        pos = 8;
    }
    if (count > kHEIFMaxEntries) return unsafe();
    // Every child counts as an entry, whatever its type.
    for (uint32_t i = 0; i < count && payload.size() - pos >= 8; ++i) {
        heifBox child;
        if (Error e = readBox(payload, pos, payload.size(), child); e.failed()) {
            out.clear();
            return e;
        }
        if (child.type == "infe") {
            infeEntry entry;
            if (Error e = parseINFE(payload.subspan(child.payload, child.end - child.payload), entry); e.failed()) {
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
        pos = child.end;
    }
    return {};
}

Error parseILOC(ByteView payload, std::vector<ilocItem>& out) {
    out.clear();
    auto refuse = [&out] {
        out.clear();
        return unsafe();
    };
    if (payload.size() < 6) return refuse();
    Reader r(payload);
    const uint8_t version = r.u8();
    r.skip(3);
    const uint8_t sizes = r.u8();
    const uint8_t sizes2 = r.u8();
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const unsigned baseSize = sizes2 >> 4, indexSize = sizes2 & 15;
    if (offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8) return refuse();

    const bool wide = version >= 2;                       // 32-bit counts and IDs
    const bool hasMethod = version == 1 || version == 2;  // method and extent index
    if (payload.size() < (wide ? 10u : 8u)) return refuse();
    const uint32_t count = wide ? r.be32() : r.be16();
    if (count > kHEIFMaxEntries) return refuse();

    size_t extents = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ilocItem item;
        item.start = r.pos();
        item.id = wide ? r.be32() : r.be16();
        if (hasMethod) item.method = r.be16() & 15;  // 12 reserved bits above it
        item.dref = r.be16();
        item.base = r.beN(baseSize);
        const uint16_t n = r.be16();
        if (!r.ok()) return refuse();
        if (n > kHEIFMaxExtents - extents || n > payload.size() - extents) return refuse();
        extents += n;
        item.extents.reserve(n);
        for (uint16_t k = 0; k < n; ++k) {
            if (hasMethod) r.beN(indexSize);  // extent index: not needed
            ilocExtent e;
            e.offset = r.beN(offsetSize);
            e.length = r.beN(lengthSize);
            if (!r.ok()) return refuse();
            item.extents.push_back(e);
        }
        item.end = r.pos();
        // The data would lie in another file, out of our reach.
        if (item.dref != 0) return refuse();
        out.push_back(std::move(item));
    }
    return {};
}


Error parseIREF(ByteView payload, std::vector<itemReference>& out, size_t& used) {
    out.clear();
    used = 0;
    auto refuse = [&out] {
        out.clear();
        return unsafe();
    };
    Reader r(payload);
    const uint8_t version = r.u8();
    r.skip(3);
    if (!r.ok() || version > 1) return refuse();
    const unsigned idSize = version == 0 ? 2 : 4;
    size_t pos = 4, targets = 0;
    while (payload.size() - pos >= 8) {
        heifBox child;
        if (readBox(payload, pos, payload.size(), child).failed()) return refuse();
        Reader c(payload.subspan(child.payload, child.end - child.payload));
        itemReference ref;
        ref.type = std::string(child.type);
        ref.from = uint32_t(c.beN(idSize));
        const uint16_t n = c.be16();
        if (!c.ok() || !c.has(uint64_t(n) * idSize)) return refuse();
        if (out.size() >= kHEIFMaxEntries || n > kHEIFMaxExtents - targets) return refuse();
        targets += n;
        ref.to.reserve(n);
        for (uint16_t k = 0; k < n; ++k) ref.to.push_back(uint32_t(c.beN(idSize)));
        ref.start = child.start;
        ref.end = child.end;
        out.push_back(std::move(ref));
        pos = child.end;
    }
    used = pos;
    return {};
}

Error parseIPMA(ByteView payload, std::vector<propertyEntry>& out, size_t& used) {
    out.clear();
    used = 0;
    auto refuse = [&out] {
        out.clear();
        return unsafe();
    };
    Reader r(payload);
    const uint8_t version = r.u8();
    r.skip(2);
    const uint8_t flags = r.u8();
    const uint32_t count = r.be32();
    if (!r.ok() || version > 1 || count > kHEIFMaxEntries) return refuse();
    const unsigned idSize = version == 0 ? 2 : 4;
    const unsigned assocSize = (flags & 1) ? 2 : 1;  // property index of 15 or 7 bits
    // Each entry takes at least its item id and its count of associations:
    // a count the table cannot hold is refused before memory is taken for it.
    if (uint64_t{count} * (idSize + 1) > r.remaining()) return refuse();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        propertyEntry e;
        e.start = r.pos();
        e.item = uint32_t(r.beN(idSize));
        const uint8_t n = r.u8();
        if (!r.has(uint64_t(n) * assocSize)) return refuse();
        e.properties.reserve(n);
        for (uint8_t k = 0; k < n; ++k) {
            // The top bit marks the property as essential.
            e.properties.push_back(assocSize == 2 ? uint16_t(r.be16() & 0x7FFF) : uint16_t(r.u8() & 0x7F));
        }
        if (!r.ok()) return refuse();
        e.end = r.pos();
        out.push_back(std::move(e));
    }
    used = r.pos();
    return {};
}

Error parsePITM(ByteView payload, uint32_t& id) {
    Reader r(payload);
    const uint8_t version = r.u8();
    r.skip(3);
    id = version == 0 ? r.be16() : r.be32();
    if (!r.ok() || version > 1) return unsafe();
    return {};
}

Error parseGRPL(ByteView payload, std::vector<uint32_t>& ids) {
    ids.clear();
    size_t pos = 0;
    while (payload.size() - pos >= 8) {
        heifBox group;
        if (readBox(payload, pos, payload.size(), group).failed()) return unsafe();
        Reader r(payload.subspan(group.payload, group.end - group.payload));
        r.skip(8);  // version, flags and the group's own ID
        const uint32_t n = r.be32();
        if (!r.ok() || !r.has(uint64_t(n) * 4) || n > kHEIFMaxExtents - ids.size()) return unsafe();
        for (uint32_t k = 0; k < n; ++k) ids.push_back(r.be32());
        pos = group.end;
    }
    return {};
}

}  // namespace brisdal::clean
