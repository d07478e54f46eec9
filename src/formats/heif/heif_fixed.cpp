// The fixed form of the boxes kept inside "meta": what a picture is drawn
// with stays, names, URLs and bytes behind the fields are blanked in place.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/icc.h"
#include "core/text.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"

namespace brisdal::clean {
namespace {

// Lists [start, end) of `in` to be zeroed unless it is zero already; true
// when listed.
bool blank(ByteView in, size_t start, size_t end, fixedForm& out) {
    if (start >= end || allZero(in.subspan(start, end - start))) return false;
    out.zeroed.push_back({int64_t(start), int64_t(end)});
    return true;
}

void patch(ByteView in, size_t at, std::string_view bytes, fixedForm& out) {
    if (textOf(in.subspan(at, bytes.size())) == bytes) return;
    out.patches.push_back({int64_t(at), std::string(bytes)});
}

// Property boxes a picture is drawn with, and how many payload bytes (with
// version and flags for a full box) their fields take when that is fixed;
// 0 where the length follows from the fields (see fieldsEnd) or the box is
// kept whole.
struct propertyKind {
    std::string_view type;
    size_t fixed;
};
constexpr propertyKind kProperties[] = {
    {"hvcC", 0}, {"av1C", 0},  {"vvcC", 0}, {"avcC", 0},  {"lhvC", 0}, {"oinf", 0},  {"tols", 0},
    {"jpgC", 0}, {"j2kH", 0},  {"uncC", 0}, {"cmpd", 0},  {"cmpC", 0}, {"icef", 0},  {"cpat", 0},
    {"sbpm", 0}, {"snuc", 0},  {"splz", 0}, {"tilC", 0},  {"mski", 0}, {"colr", 0},  {"pixi", 0},
    {"auxC", 0}, {"a1lx", 0},  {"udes", 0}, {"ispe", 12}, {"irot", 1}, {"imir", 1},  {"clap", 32},
    {"pasp", 8}, {"rloc", 12}, {"lsel", 2}, {"a1op", 1},  {"clli", 4}, {"mdcv", 24}, {"cloc", 5},
};

const propertyKind* propertyKindOf(std::string_view type) {
    for (const propertyKind& k : kProperties) {
        if (k.type == type) return &k;
    }
    return nullptr;
}

// An auxiliary type is a URN: letters, digits and a few marks, no blanks.
bool isURN(std::string_view b) {
    if (!b.starts_with("urn:")) return false;
    return std::all_of(b.begin(), b.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
               c == '-' || c == '_';
    });
}

// Where the fields of a kept property end in its payload, for the kinds
// whose length the fields give; nothing to keep the whole payload (the
// coded configurations), or to empty the box (a colour profile that does
// not read as one). Refuses an auxiliary type that is no URN.
enum class propertyFate { keep, tail, empty };
Error fieldsEnd(std::string_view type, ByteView p, propertyFate& fate, size_t& end) {
    fate = propertyFate::keep;
    Reader r(p);
    if (type == "pixi") {
        ByteView n;
        if (!r.peekAt(4, 1, n)) return {};
        end = std::min(p.size(), size_t(5) + n[0]);
        fate = propertyFate::tail;
    } else if (type == "a1lx") {
        ByteView flags;
        if (!r.peekAt(0, 1, flags)) return {};
        end = std::min(p.size(), size_t(1) + ((flags[0] & 1) ? 12 : 6));
        fate = propertyFate::tail;
    } else if (type == "colr") {
        ByteView kind;
        if (!r.peekAt(0, 4, kind)) return {};
        if (textOf(kind) == "nclx") {
            end = std::min(p.size(), size_t(11));
            fate = propertyFate::tail;
        } else if (textOf(kind) == "prof" || textOf(kind) == "rICC") {
            const ByteView profile = p.subspan(4);
            const uint64_t size = iccDeclaredSize(profile);
            if (size == 0 || size > profile.size() || !readsAsICCProfile(profile.first(size_t(size)))) {
                fate = propertyFate::empty;
            } else {
                end = 4 + size_t(size);
                fate = propertyFate::tail;
            }
        } else {
            fate = propertyFate::empty;
        }
    } else if (type == "auxC") {
        const CString urn = splitCString(p.size() > kFullBoxHeader ? p.subspan(kFullBoxHeader) : ByteView{});
        if (!urn.found || !isURN(urn.text)) return refuse("auxiliary type that is no URN");
    } else if (type == "hvcC") {
        // 22 bytes of fields, then the parameter sets in arrays.
        if (!r.has(23)) return {};
        r.skip(22);
        const uint8_t arrays = r.u8();
        for (uint8_t a = 0; a < arrays && r.ok(); ++a) {
            r.skip(1);
            const uint16_t units = r.be16();
            for (uint16_t u = 0; u < units && r.ok(); ++u) r.skip(r.be16());
        }
        if (!r.ok()) return {};
        end = r.pos();
        fate = propertyFate::tail;
    } else if (type == "av1C") {
        // The configuration OBUs after the four fixed bytes are coded data.
        return {};
    }
    return {};
}

bool isKnownContentType(std::string_view type) {
    for (std::string_view t : {"application/rdf+xml", "application/xmp+xml", "text/xml", "application/xml"}) {
        if (equalFoldASCII(type, t)) return true;
    }
    return false;
}

}  // namespace

Error planFixedINFE(ByteView in, const heifBox& iinf, fixedForm& out, findings& f) {
    const fullBox head = readFullBox(payloadOf(in, iinf));
    const size_t skip = kFullBoxHeader + (head.version == 0 ? 2 : 4);
    boxReader entries = boxReader::children(in, iinf, skip);
    for (heifBox e; entries.next(e);) {
        if (e.code() != fourcc("infe")) {
            if (blank(in, e.payload, e.end, out)) f.anyMetadata = true;
            continue;
        }
        infeEntry info;
        if (parseINFE(payloadOf(in, e), info).failed()) return refuse("infe");
        const fullBox box = readFullBox(payloadOf(in, e));
        const size_t nameAt = e.payload + kFullBoxHeader + (box.version == 2 ? 2 : 4) + 2 + 4;
        const CString name = splitCString(in.subspan(nameAt, e.end - nameAt));
        bool named = false;
        if (info.itemType == "mime" && name.found) {
            // The content type follows the name, so the name cannot be
            // blanked where it stands: the entry is written again as an
            // empty name and the content type, NULs after them. The type
            // tells what the item is, and nothing else may stand in it: one
            // not known here reads as the XMP type (the other mime items
            // leave the file).
            const CString content = splitCString(name.rest);
            std::string type(content.text);
            const bool xmp =
                containsFoldASCII(viewOf(content.text), "xml") || containsFoldASCII(viewOf(content.text), "xmp");
            if (xmp && !isKnownContentType(content.text)) type = "application/rdf+xml";
            std::string fields = std::string(1, '\0') + type;
            if (content.found) fields += '\0';
            if (fields.size() > e.end - nameAt) return refuse("content type");
            const bool same = textOf(in.subspan(nameAt, fields.size())) == fields;
            patch(in, nameAt, fields, out);
            named |= !same;
            named |= blank(in, nameAt + fields.size(), e.end, out);
        } else {
            // An empty name and NULs where it stood: no field follows it
            // that a kept item needs.
            named |= blank(in, nameAt, e.end, out);
        }
        if (named) f.anyMetadata = true;
    }
    if (entries.failed()) return refuse("iinf entries");
    if (blank(in, entries.pos(), iinf.end, out)) f.anyMetadata = true;
    return {};
}

std::array<byteRange, 2> handlerFreeText(const heifBox& hdlr) {
    const int64_t p = int64_t(hdlr.payload), end = int64_t(hdlr.end);
    return {byteRange{std::min(p + 4, end), std::min(p + 8, end)}, byteRange{std::min(p + 12, end), end}};
}

void planFixedHDLR(ByteView in, const heifBox& hdlr, fixedForm& out, findings& f) {
    bool named = false;
    for (const byteRange& r : handlerFreeText(hdlr)) named |= blank(in, size_t(r.start), size_t(r.end), out);
    if (named) f.anyMetadata = true;
}

void planFixedFTYP(ByteView in, const heifBox& ftyp, fixedForm& out, findings& f) {
    // Brands that say what a reader must understand: the HEIF family's,
    // the ISO base format's and the profiles built on them. A brand not
    // known here can be four letters of anything, so it reads as none.
    static constexpr std::string_view kKnown[] = {
        "heic", "heix", "hevc", "hevx", "heim", "heis", "heif", "mif1", "mif2", "mif3", "msf1", "miaf", "avif",
        "avis", "avio", "MA1A", "MA1B", "MiHE", "MiHA", "MiHB", "MiAC", "MiCm", "MiPr", "MiHM", "MiHP", "MiHS",
        "MiAN", "Miaf", "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "mp41", "mp42",
        "jpeg", "j2ki", "vvic", "vvis", "avci", "avcs", "unif", "tmap", "1pic", "altr", "ster", "heip"};
    auto known = [](std::string_view b) {
        return std::find(std::begin(kKnown), std::end(kKnown), b) != std::end(kKnown);
    };
    // major brand (4) | minor version (4) | compatible brands (4 each)
    size_t at = ftyp.payload + 8;
    for (; at + 4 <= ftyp.end; at += 4) {
        if (!known(textOf(in.subspan(at, 4))) && blank(in, at, at + 4, out)) f.anyMetadata = true;
    }
    planFixedTail(in, at, ftyp.end, out, f);
}

void planFixedTail(ByteView in, size_t from, size_t end, fixedForm& out, findings& f) {
    if (from < end && blank(in, from, end, out)) f.anyMetadata = true;
}

Error planFixedGRPL(ByteView in, const heifBox& grpl, fixedForm& out, findings& f) {
    boxReader groups = boxReader::children(in, grpl);
    for (heifBox g; groups.next(g);) {
        // version, flags | group ID | count | the IDs
        Reader r(payloadOf(in, g));
        r.skip(kFullBoxHeader + 4);
        const uint32_t n = r.be32();
        if (!r.ok() || !r.has(uint64_t(n) * 4)) return refuse("grpl");
        planFixedTail(in, g.payload + r.pos() + size_t(n) * 4, g.end, out, f);
    }
    if (groups.failed()) return refuse("grpl");
    planFixedTail(in, groups.pos(), grpl.end, out, f);
    return {};
}

Error planFixedDINF(ByteView in, const heifBox& dinf, fixedForm& out, findings& f, std::vector<heifBox>& empty) {
    boxReader boxes = boxReader::children(in, dinf);
    for (heifBox b; boxes.next(b);) {
        if (b.code() != fourcc("dref")) {
            if (!((b.type == "free" || b.type == "skip") && allZero(payloadOf(in, b)))) empty.push_back(b);
            continue;
        }
        // Every entry becomes a "url " entry with flag 1: the data is in
        // this file. A location it named (a path, a link) is blanked.
        boxReader entries = boxReader::children(in, b, kFullBoxHeader + 4);
        for (heifBox e; entries.next(e);) {
            if (e.end - e.payload < kFullBoxHeader) return refuse("dref entry");
            const bool changed = textOf(in.subspan(e.start + 4, 4)) != "url " ||
                                 textOf(in.subspan(e.payload, 4)) != std::string_view("\0\0\0\1", 4) ||
                                 !allZero(in.subspan(e.payload + 4, e.end - e.payload - 4));
            patch(in, e.start + 4, "url ", out);
            patch(in, e.payload, std::string_view("\0\0\0\1", 4), out);
            blank(in, e.payload + 4, e.end, out);
            if (changed) f.anyMetadata = true;
        }
        if (entries.failed()) return refuse("dref");
        if (blank(in, entries.pos(), b.end, out)) f.anyMetadata = true;
    }
    if (boxes.failed()) return refuse("dinf");
    return {};
}

Error planFixedIPRP(ByteView in, const heifBox& iprp, fixedForm& out, findings& f, std::vector<heifBox>& empty) {
    // A property a reader must understand cannot become padding: the
    // picture would no longer open. Such a file is refused instead.
    std::vector<size_t> essential;
    boxReader tables = boxReader::children(in, iprp);
    for (heifBox b; tables.next(b);) {
        std::vector<propertyEntry> entries;
        size_t used = 0;
        if (b.code() != fourcc("ipma") || parseIPMA(payloadOf(in, b), entries, used).failed()) continue;
        for (const propertyEntry& e : entries)
            essential.insert(essential.end(), e.essential.begin(), e.essential.end());
    }
    std::sort(essential.begin(), essential.end());
    boxReader boxes = boxReader::children(in, iprp);
    for (heifBox b; boxes.next(b);) {
        switch (b.code()) {
            case fourcc("ipma"): {
                std::vector<propertyEntry> entries;
                size_t used = 0;
                // A table of a version not known here has no known end; it is
                // refused where it must be rewritten.
                if (parseIPMA(payloadOf(in, b), entries, used).ok() && blank(in, b.payload + used, b.end, out))
                    f.anyMetadata = true;
                break;
            }
            case fourcc("ipco"): {
                // Every property keeps its place, so the positions "ipma" names
                // stay valid: one not kept becomes a "free" box of its size.
                boxReader props = boxReader::children(in, b);
                size_t index = 0;  // properties count from 1
                for (heifBox p; props.next(p);) {
                    ++index;
                    auto drop = [&]() -> Error {
                        if (std::binary_search(essential.begin(), essential.end(), index))
                            return refuse("essential property " + std::string(p.type) + " not kept");
                        empty.push_back(p);
                        return {};
                    };
                    const propertyKind* kind = propertyKindOf(p.type);
                    if (p.type == "free" || p.type == "skip") {
                        if (!allZero(payloadOf(in, p))) {
                            if (Error e = drop(); e.failed()) return e;
                        }
                        continue;
                    }
                    if (!kind) {
                        if (Error e = drop(); e.failed()) return e;
                        continue;
                    }
                    const ByteView payload = payloadOf(in, p);
                    propertyFate fate = propertyFate::keep;
                    size_t end = payload.size();
                    if (kind->fixed) {
                        fate = propertyFate::tail;
                        end = std::min(end, kind->fixed);
                    } else if (Error e = fieldsEnd(p.type, payload, fate, end); e.failed()) {
                        return e;
                    }
                    if (fate == propertyFate::empty) {
                        if (Error e = drop(); e.failed()) return e;
                    } else if (fate == propertyFate::tail && blank(in, p.payload + end, p.end, out)) {
                        f.anyMetadata = true;
                    }
                }
                if (props.failed()) return refuse("ipco box");
                if (blank(in, props.pos(), b.end, out)) f.anyMetadata = true;
                break;
            }
            case fourcc("free"):
            case fourcc("skip"):
                if (!allZero(payloadOf(in, b))) empty.push_back(b);
                break;
            default:
                empty.push_back(b);
        }
    }
    if (boxes.failed()) return refuse("iprp box");
    if (blank(in, boxes.pos(), iprp.end, out)) f.anyMetadata = true;
    return {};
}

}  // namespace brisdal::clean
