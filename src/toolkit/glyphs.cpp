#include "toolkit/glyphs.h"

#include <algorithm>
#include <iterator>

#include "core/fourcc.h"

namespace brisdal::toolkit::glyphs {

bool contains(const letters& set, char32_t c) { return std::binary_search(set.begin(), set.end(), c); }

letters merged(const letters& a, const letters& b) {
    letters out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::vector<uint32_t> toRanges(const letters& set) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < set.size();) {
        size_t j = i;
        while (j + 1 < set.size() && set[j + 1] == set[j] + 1) ++j;
        out.push_back(set[i]);
        out.push_back(set[j]);
        i = j + 1;
    }
    out.push_back(0);
    return out;
}

letters fromRanges(const uint32_t* ranges) {
    letters out;
    for (; ranges[0]; ranges += 2) {
        for (uint32_t c = ranges[0]; c <= ranges[1]; ++c) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool invisible(char32_t c) {
    struct run {
        char32_t first, last;
    };
    // Unicode's default-ignorable code points that file names meet: joiners,
    // marks and embeddings of text direction, invisible operators, variation
    // selectors, the byte-order mark and the tag characters of flag emoji.
    static constexpr run runs[] = {
        {0x034F, 0x034F}, {0x061C, 0x061C}, {0x180B, 0x180F}, {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x206F}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const run& r : runs) {
        if (c >= r.first && c <= r.last) return true;
    }
    return false;
}

// --- wish list ----------------------------------------------------------------

void wishList::note(char32_t c) {
    if (seenOrder_.size() >= cap_) return;  // the rest of a frame this full stays boxes
    if (seen_.insert(c).second) seenOrder_.push_back(c);
}

bool wishList::endFrame() {
    letters fresh;
    for (char32_t c : seenOrder_) {
        if (!contains(held_, c)) fresh.push_back(c);
    }
    bool due = !fresh.empty();
    if (due) {
        std::sort(fresh.begin(), fresh.end());
        if (held_.size() + fresh.size() <= cap_) {
            held_ = merged(held_, fresh);
        } else {
            // Start over with the letters on screen: what scrolled away goes.
            held_ = seenOrder_;
            std::sort(held_.begin(), held_.end());
        }
    }
    seen_.clear();
    seenOrder_.clear();
    return due;
}

// --- font files ---------------------------------------------------------------

namespace {

const ErrorKind errFontMalformed{"font file malformed"};

uint16_t be16at(ByteView d, size_t off) {
    Reader r(d);
    r.seek(off);
    return r.be16();
}
uint32_t be32at(ByteView d, size_t off) {
    Reader r(d);
    r.seek(off);
    return r.be32();
}

// A table of the face; found only when it lies within the file.
struct table {
    size_t off = 0, len = 0;
    bool found = false;
};

// Where the face starts, as the rasteriser computes it.
bool faceStart(ByteView file, unsigned index, size_t& start) {
    Reader r(file);
    uint32_t t = r.be32();
    if (!r.ok()) return false;
    // The rasteriser's single-font signatures: TrueType 1.0, "true", "typ1",
    // "OTTO" and the 1-byte tag some old files carry.
    if (t == 0x00010000 || t == fourcc("true") || t == fourcc("typ1") || t == fourcc("OTTO") || t == 0x31000000) {
        start = 0;
        return index == 0;
    }
    if (t != fourcc("ttcf")) return false;
    uint32_t version = r.be32();
    uint32_t n = r.be32();
    if (!r.ok() || (version != 0x00010000 && version != 0x00020000)) return false;
    // The rasteriser reads the count as a signed number.
    if (n > 0x7FFFFFFF || index >= n) return false;
    if (!r.skip(uint64_t(index) * 4)) return false;
    start = r.be32();
    return r.ok() && start < file.size();
}

// The rasteriser takes the first directory entry with a tag.
table findTable(ByteView file, size_t start, uint32_t want) {
    Reader r(file);
    table t;
    if (!r.seek(start + 4)) return t;
    uint16_t n = r.be16();
    if (!r.seek(start + 12)) return t;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t tg = r.be32();
        r.skip(4);  // checksum
        uint32_t off = r.be32(), len = r.be32();
        if (!r.ok()) return t;
        if (tg == want) {
            if (Reader::within(file, off, len)) {
                t.off = off;
                t.len = len;
                t.found = true;
            }
            return t;
        }
    }
    return t;
}

unsigned floorLog2(unsigned v) {
    unsigned l = 0;
    while (v >>= 1) ++l;
    return l;
}

}  // namespace

unsigned fontFace::count(ByteView file) {
    Reader r(file);
    uint32_t t = r.be32();
    if (!r.ok()) return 0;
    size_t start;
    if (t == fourcc("ttcf")) {
        r.skip(4);
        uint32_t n = r.be32();
        if (!r.ok() || n > 0x7FFFFFFF) return 0;
        return faceStart(file, 0, start) ? static_cast<unsigned>(std::min<uint32_t>(n, 0xFFFF)) : 0;
    }
    return faceStart(file, 0, start) ? 1 : 0;
}

Error fontFace::open(ByteView file, unsigned index, fontFace& out) {
    auto bad = [](const char* what) { return Error::wrap(Error::of(errFontMalformed), std::string("%w: ") + what); };
    size_t start = 0;
    if (!faceStart(file, index, start)) return bad("no such face");
    // The directory itself must lie within the file.
    uint16_t n = be16at(file, start + 4);
    if (!Reader::within(file, start, 12 + uint64_t(n) * 16)) return bad("table directory");
    table cmap = findTable(file, start, fourcc("cmap")), head = findTable(file, start, fourcc("head")),
          hhea = findTable(file, start, fourcc("hhea")), hmtx = findTable(file, start, fourcc("hmtx")),
          maxp = findTable(file, start, fourcc("maxp")), loca = findTable(file, start, fourcc("loca")),
          glyf = findTable(file, start, fourcc("glyf"));
    if (!cmap.found || !head.found || !hhea.found || !hmtx.found || !maxp.found) return bad("missing table");
    if (!glyf.found || !loca.found) return bad("no TrueType outlines");
    if (head.len < 54 || hhea.len < 36 || maxp.len < 6) return bad("short header");

    fontFace f;
    f.file_ = file;
    f.unitsPerEm_ = be16at(file, head.off + 18);
    f.longLoca_ = be16at(file, head.off + 50);
    f.ascent_ = static_cast<int16_t>(be16at(file, hhea.off + 4));
    f.descent_ = static_cast<int16_t>(be16at(file, hhea.off + 6));
    f.longMetrics_ = be16at(file, hhea.off + 34);
    f.numGlyphs_ = be16at(file, maxp.off + 4);
    if (f.longLoca_ > 1) return bad("location format");
    if (f.unitsPerEm_ < 16 || f.unitsPerEm_ > 16384) return bad("units per em");
    // The rasteriser scales by ascent minus descent: a flat face would make
    // every glyph enormous.
    if (f.ascent_ - f.descent_ < static_cast<int>(f.unitsPerEm_ / 4)) return bad("line height");
    if (f.longMetrics_ == 0 || f.numGlyphs_ == 0) return bad("no glyphs");
    f.loca_ = loca.off;
    f.locaLen_ = loca.len;
    f.glyf_ = glyf.off;
    f.glyfLen_ = glyf.len;
    f.hmtx_ = hmtx.off;
    f.hmtxLen_ = hmtx.len;

    // The character map: the rasteriser takes the last Unicode subtable.
    Reader cm(file.subspan(cmap.off, cmap.len));
    cm.skip(2);
    uint16_t records = cm.be16();
    size_t chosen = 0;
    bool any = false;
    for (unsigned i = 0; i < records && cm.ok(); ++i) {
        uint16_t platform = cm.be16(), encoding = cm.be16();
        uint32_t off = cm.be32();
        if (!cm.ok()) return bad("character map records");
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            chosen = off;
            any = true;
        }
    }
    if (!cm.ok() || !any) return bad("no Unicode character map");
    if (chosen >= cmap.len) return bad("character map offset");
    f.map_ = cmap.off + chosen;
    f.cmapEnd_ = cmap.off + cmap.len;
    ByteView sub = file.subspan(f.map_, f.cmapEnd_ - f.map_);
    Reader s(sub);
    f.mapFormat_ = s.be16();
    if (f.mapFormat_ == 4) {
        s.skip(4);  // length (too small a field for large maps) and language
        uint16_t segX2 = s.be16(), range = s.be16(), selector = s.be16(), shift = s.be16();
        unsigned seg = segX2 / 2u;
        if (!s.ok() || seg == 0 || segX2 % 2) return bad("character map segments");
        // The rasteriser's binary search steps by these fields unchecked.
        unsigned want = 2u << floorLog2(seg);
        if (range != want || selector != floorLog2(seg) || shift != 2 * seg - want)
            return bad("character map search fields");
        if (!Reader::within(sub, 0, 16 + uint64_t(seg) * 8)) return bad("character map arrays");
        uint32_t prev = 0;
        for (unsigned i = 0; i < seg; ++i) {
            uint16_t end = be16at(sub, 14 + 2 * i);
            if (i > 0 && end <= prev) return bad("character map order");
            prev = end;
        }
        if (prev != 0xFFFF) return bad("character map end");
        f.segments_ = seg;
    } else if (f.mapFormat_ == 12 || f.mapFormat_ == 13) {
        s.skip(10);
        uint32_t groups = s.be32();
        if (!s.ok() || !Reader::within(sub, 16, uint64_t(groups) * 12)) return bad("character map groups");
        int64_t prev = -1;
        for (uint32_t i = 0; i < groups; ++i) {
            uint32_t first = be32at(sub, 16 + size_t(i) * 12), last = be32at(sub, 20 + size_t(i) * 12);
            if (first > last || int64_t(first) <= prev || last > 0x10FFFF) return bad("character map order");
            prev = last;
        }
        f.groups_ = groups;
    } else {
        return bad("character map format");
    }
    out = f;
    return {};
}

uint32_t fontFace::glyphOf(char32_t c) const {
    ByteView sub = file_.subspan(map_, cmapEnd_ - map_);
    if (mapFormat_ == 4) {
        if (c > 0xFFFF) return 0;
        unsigned seg = segments_;
        // The first segment ending at or after c; the last one ends at 0xFFFF.
        unsigned lo = 0, hi = seg - 1;
        while (lo < hi) {
            unsigned mid = (lo + hi) / 2;
            if (be16at(sub, 14 + 2 * mid) < c)
                lo = mid + 1;
            else
                hi = mid;
        }
        uint16_t start = be16at(sub, 16 + 2 * seg + 2 * lo);
        if (c < start) return 0;
        size_t rangePos = 16 + 6 * size_t(seg) + 2 * lo;
        uint16_t rangeOff = be16at(sub, rangePos);
        if (rangeOff == 0) {
            uint16_t delta = be16at(sub, 16 + 4 * size_t(seg) + 2 * lo);
            return static_cast<uint16_t>(c + delta);
        }
        // As the rasteriser reads it: the glyph array's entry, without the delta.
        size_t at = rangePos + rangeOff + 2 * size_t(c - start);
        if (!Reader::within(sub, at, 2)) return 0;
        return be16at(sub, at);
    }
    uint32_t lo = 0, hi = groups_;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        size_t g = 16 + size_t(mid) * 12;
        uint32_t first = be32at(sub, g), last = be32at(sub, g + 4);
        if (c < first) {
            hi = mid;
        } else if (c > last) {
            lo = mid + 1;
        } else {
            uint32_t glyph = be32at(sub, g + 8);
            return mapFormat_ == 12 ? glyph + (c - first) : glyph;
        }
    }
    return 0;
}

bool fontFace::glyphSafe(uint32_t glyph) const {
    int budget = 256;
    return glyphSafeAt(glyph, 0, budget);
}

bool fontFace::draws(char32_t c) const {
    uint32_t g = glyphOf(c);
    return g != 0 && glyphSafe(g);
}

bool fontFace::glyphSafeAt(uint32_t g, int depth, int& budget) const {
    if (g >= numGlyphs_ || --budget < 0) return false;
    // Advance and side bearing, as the rasteriser reads them.
    if (g < longMetrics_) {
        if (!Reader::within(file_.subspan(hmtx_, hmtxLen_), size_t(g) * 4, 4)) return false;
    } else {
        if (!Reader::within(file_.subspan(hmtx_, hmtxLen_), size_t(longMetrics_ - 1) * 4, 4)) return false;
        if (!Reader::within(file_.subspan(hmtx_, hmtxLen_), size_t(longMetrics_) * 4 + 2 * size_t(g - longMetrics_), 2))
            return false;
    }
    ByteView loca = file_.subspan(loca_, locaLen_);
    size_t a, b;
    if (longLoca_) {
        if (!Reader::within(loca, size_t(g) * 4, 8)) return false;
        a = be32at(loca, size_t(g) * 4);
        b = be32at(loca, size_t(g) * 4 + 4);
    } else {
        if (!Reader::within(loca, size_t(g) * 2, 4)) return false;
        a = size_t(be16at(loca, size_t(g) * 2)) * 2;
        b = size_t(be16at(loca, size_t(g) * 2 + 2)) * 2;
    }
    if (a == b) return true;  // an empty glyph: nothing is read
    if (a > b || b > glyfLen_) return false;
    Reader r(file_.subspan(glyf_ + a, b - a));
    int16_t contours = static_cast<int16_t>(r.be16());
    int16_t x0 = int16_t(r.be16()), y0 = int16_t(r.be16()), x1 = int16_t(r.be16()), y1 = int16_t(r.be16());
    if (!r.ok() || x0 > x1 || y0 > y1) return false;
    // The rasteriser makes a bitmap of the box: keep it within a few lines.
    int limit = 4 * (ascent_ - descent_);
    if (x1 - x0 > limit || y1 - y0 > limit) return false;

    if (contours > 0) {
        unsigned points = 0, lastStart = 0;
        for (int i = 0; i < contours; ++i) {
            unsigned end = r.be16();
            if (i > 0 && end < points) return false;  // each contour ends after the one before
            lastStart = points;
            points = end + 1;
        }
        uint16_t ins = r.be16();
        r.skip(ins);
        if (!r.ok()) return false;
        // Flags with repeats, then the x and the y coordinates, read the way
        // the rasteriser walks them.
        std::vector<uint8_t> flags(points);
        uint8_t fl = 0, repeat = 0;
        for (unsigned i = 0; i < points; ++i) {
            if (repeat == 0) {
                fl = r.u8();
                if (fl & 8) repeat = r.u8();
            } else {
                --repeat;
            }
            flags[i] = fl;
        }
        // A contour that starts off the curve takes its starting point from
        // the next point; the rasteriser looks for it even when the contour
        // is that one point and nothing follows it in the glyph.
        if (lastStart == points - 1 && !(flags[lastStart] & 1)) return false;
        for (uint8_t f : flags) r.skip((f & 2) ? 1 : (f & 16) ? 0 : 2);
        for (uint8_t f : flags) r.skip((f & 4) ? 1 : (f & 32) ? 0 : 2);
        return r.ok();
    }
    if (contours == 0) return true;
    if (contours != -1 || depth >= 4) return false;
    // A composite: every part within the glyph, placed by offsets (the
    // rasteriser does not handle parts placed by matching points), itself
    // safe; parts of parts only so deep, and only so many in all.
    for (;;) {
        uint16_t fl = r.be16();
        uint16_t sub = r.be16();
        if (!r.ok() || !(fl & 2)) return false;
        r.skip((fl & 1) ? 4 : 2);
        if (fl & 8)
            r.skip(2);
        else if (fl & 0x40)
            r.skip(4);
        else if (fl & 0x80)
            r.skip(8);
        if (!r.ok() || !glyphSafeAt(sub, depth + 1, budget)) return false;
        if (!(fl & 0x20)) return true;
    }
}

letters fontFace::mapped() const {
    letters out;
    ByteView sub = file_.subspan(map_, cmapEnd_ - map_);
    if (mapFormat_ == 4) {
        for (unsigned i = 0; i < segments_; ++i) {
            uint32_t end = be16at(sub, 14 + 2 * i), start = be16at(sub, 16 + 2 * segments_ + 2 * i);
            for (uint32_t c = start; c <= end && c < 0xFFFF; ++c) {
                if (glyphOf(c)) out.push_back(c);
            }
        }
    } else {
        for (uint32_t i = 0; i < groups_; ++i) {
            uint32_t first = be32at(sub, 16 + size_t(i) * 12), last = be32at(sub, 20 + size_t(i) * 12);
            for (uint32_t c = first; c <= last; ++c) {
                if (glyphOf(c)) out.push_back(c);
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// --- fallback fonts -------------------------------------------------------------

const std::vector<fontFile>& systemFallbacks() {
    // Segoe UI first for the alphabets beside Roboto's (Arabic, Hebrew,
    // Armenian, Georgian and more); then Chinese, Japanese and Korean; the
    // scripts of India and South-East Asia; symbols, then emoji, whose plain
    // outlines are drawn in the text colour; last, the fonts of older systems.
    static const std::vector<fontFile> files = {
        {"segoeui.ttf", 0},  {"msyh.ttc", 0},     {"YuGothR.ttc", 0}, {"malgun.ttf", 0},   {"Nirmala.ttf", 0},
        {"LeelawUI.ttf", 0}, {"ebrima.ttf", 0},   {"gadugi.ttf", 0},  {"himalaya.ttf", 0}, {"mmrtext.ttf", 0},
        {"seguisym.ttf", 0}, {"seguiemj.ttf", 0}, {"simsun.ttc", 0},  {"msgothic.ttc", 0}, {"gulim.ttc", 0},
        {"mangal.ttf", 0},   {"tahoma.ttf", 0},   {"arial.ttf", 0},   {"sylfaen.ttf", 0},  {"seguihis.ttf", 0},
    };
    return files;
}

fallbackFonts::fallbackFonts(std::vector<fontFile> files, reader read) : read_(std::move(read)) {
    for (auto& f : files) files_.push_back(entry{std::move(f), false, nullptr, fontFace{}});
}

bool fallbackFonts::load(entry& e) {
    if (e.data) return true;
    if (e.absent) return false;
    auto data = std::make_shared<const Bytes>(read_(e.f.name));
    fontFace face;
    if (data->empty() || fontFace::open(*data, e.f.face, face).failed()) {
        e.absent = true;
        return false;
    }
    e.data = std::move(data);
    e.face = face;
    return true;
}

void fallbackFonts::prepare(const letters& wanted) {
    // What is learnt stays; only a flood of letters starts the record over.
    if (source_.size() > 0x10000) source_.clear();
    std::vector<bool> needed(files_.size());
    letters open;
    for (char32_t c : wanted) {
        auto it = source_.find(c);
        if (it == source_.end())
            open.push_back(c);
        else if (it->second >= 0)
            needed[static_cast<size_t>(it->second)] = true;
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        entry& e = files_[i];
        if (!needed[i] && open.empty()) continue;
        if (!load(e)) continue;
        bool useful = needed[i];
        letters rest;
        for (char32_t c : open) {
            if (e.face.draws(c)) {
                source_[c] = static_cast<int>(i);
                useful = true;
            } else {
                rest.push_back(c);
            }
        }
        open.swap(rest);
        if (!useful) e.data.reset();
    }
    for (char32_t c : open) source_[c] = -1;
}

int fallbackFonts::sourceOf(char32_t c) const {
    auto it = source_.find(c);
    if (it == source_.end() || it->second < 0) return -1;
    return files_[static_cast<size_t>(it->second)].data ? it->second : -1;
}

ByteView fallbackFonts::bytes(int i) const {
    const entry& e = files_[static_cast<size_t>(i)];
    return e.data ? ByteView(*e.data) : ByteView();
}

void fallbackFonts::release() {
    for (entry& e : files_) e.data.reset();
}

}  // namespace brisdal::toolkit::glyphs
