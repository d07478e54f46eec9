// The letters the window's atlas holds and the fallback fonts they come from:
// UTF-8 decoding, the per-face wish list and its bound, the font-file checks
// against the rasteriser Dear ImGui uses (the same stb_truetype, built here),
// and the choice among fallback files.
#include "toolkit/glyphs.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "imstb_truetype.h"
#pragma GCC diagnostic pop

using namespace brisdal;
namespace gl = brisdal::toolkit::glyphs;

namespace {

const char* const robotoPath = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
const char* const dejavuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const wqyPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
const Bytes& font(const char* path) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, readAll(path)).first;
    return it->second;
}

std::vector<char32_t> decodeAll(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) out.push_back(decodeUtf8(s, i));
    return out;
}

TEST(Utf8, InvalidBytesBecomeOneReplacementEachAndDecodingGoesOn) {
    struct kase {
        std::string in;
        std::vector<char32_t> want;
    };
    const kase cases[] = {
        {"a\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         {'a', 0x141, 0xF3, 'd', 0x17A}},
        {"\xE6\x9D\xB1\xF0\x9F\x98\x80", {0x6771, 0x1F600}},
        {"\x80x", {0xFFFD, 'x'}},                                // stray continuation byte
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong slash
        {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},              // overlong, three bytes
        {"\xED\xA0\x80z", {0xFFFD, 0xFFFD, 0xFFFD, 'z'}},        // UTF-16 surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xE6\x9D", {0xFFFD, 0xFFFD}},                          // cut short at the end
        {"\xE6\x9D"
         "A",
         {0xFFFD, 0xFFFD, 'A'}},  // cut short before a letter
        {"\xFF\xFE", {0xFFFD, 0xFFFD}},
    };
    for (const kase& k : cases) EXPECT_EQ(decodeAll(k.in), k.want) << k.in;
}

TEST(Letters, RangesRoundTripAndInvisibles) {
    gl::letters set = {0x20, 0x21, 0x22, 0x41, 0x6771, 0x6772, 0x1F600};
    std::vector<uint32_t> r = gl::toRanges(set);
    EXPECT_EQ(r, (std::vector<uint32_t>{0x20, 0x22, 0x41, 0x41, 0x6771, 0x6772, 0x1F600, 0x1F600, 0}));
    EXPECT_EQ(gl::fromRanges(r.data()), set);
    EXPECT_EQ(gl::toRanges({}), std::vector<uint32_t>{0});
    EXPECT_EQ(gl::merged({1, 5, 9}, {2, 5, 10}), (gl::letters{1, 2, 5, 9, 10}));
    for (char32_t c : {0x200D, 0x200F, 0x202E, 0xFE0F, 0xFEFF, 0xE0067, 0x061C})
        EXPECT_TRUE(gl::invisible(c)) << uint32_t(c);
    for (char32_t c : {0x20, 0x627, 0x5D0, 0x6771, 0x1F600, 0xFFFD}) EXPECT_FALSE(gl::invisible(c)) << uint32_t(c);
}

TEST(WishList, NewLettersAskForOneRebuildThenNoMore) {
    gl::wishList w(100);
    EXPECT_FALSE(w.endFrame());  // nothing drawn
    for (char32_t c : {0x6771, 0x4EAC, 0x6771}) w.note(c);
    EXPECT_TRUE(w.endFrame());
    EXPECT_EQ(w.held(), (gl::letters{0x4EAC, 0x6771}));
    // The same line drawn again, and a frame with part of it: nothing to do.
    for (char32_t c : {0x4EAC, 0x6771}) w.note(c);
    EXPECT_FALSE(w.endFrame());
    w.note(0x6771);
    EXPECT_FALSE(w.endFrame());
    // Letters that scrolled away stay held while there is room.
    w.note(0x5927);
    EXPECT_TRUE(w.endFrame());
    EXPECT_EQ(w.held(), (gl::letters{0x4EAC, 0x5927, 0x6771}));
}

TEST(WishList, TenThousandNamesStayWithinTheCapAndKeepWhatIsOnScreen) {
    const size_t cap = 300;
    gl::wishList w(cap);
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> cjk(0x4E00, 0x9FFF);
    size_t rebuilds = 0;
    for (int frame = 0; frame < 2000; ++frame) {
        // Each frame shows a screenful: twelve names of four letters.
        std::vector<char32_t> screen;
        for (int i = 0; i < 48; ++i) screen.push_back(cjk(rng));
        for (char32_t c : screen) w.note(c);
        if (w.endFrame()) ++rebuilds;
        ASSERT_LE(w.held().size(), cap);
        for (char32_t c : screen) ASSERT_TRUE(gl::contains(w.held(), c)) << "frame " << frame;
        // The next frame shows the same screen: no rebuild.
        for (char32_t c : screen) w.note(c);
        ASSERT_FALSE(w.endFrame());
    }
    EXPECT_EQ(rebuilds, 2000u);
}

TEST(WishList, AScreenBeyondTheCapRebuildsOnceAndBoxesTheRest) {
    gl::wishList w(50);
    auto frame = [&] {
        for (char32_t c = 0xAC00; c < 0xAC00 + 80; ++c) w.note(c);
        return w.endFrame();
    };
    EXPECT_TRUE(frame());
    EXPECT_EQ(w.held().size(), 50u);
    EXPECT_EQ(w.held().front(), 0xAC00u);  // the letters met first
    EXPECT_FALSE(frame());
    EXPECT_FALSE(frame());
}

// --- font files against the rasteriser ----------------------------------------

struct stbFace {
    stbtt_fontinfo info{};
    bool ok = false;
    stbFace(const Bytes& b, unsigned index) {
        int off = stbtt_GetFontOffsetForIndex(b.data(), static_cast<int>(index));
        ok = off >= 0 && stbtt_InitFont(&info, b.data(), off);
    }
};

// Every code point of the first three planes maps to the glyph the rasteriser
// finds, and every mapped glyph of these well-made fonts passes the checks.
void agreesWithRasteriser(const Bytes& file, unsigned index) {
    gl::fontFace face;
    Error e = gl::fontFace::open(file, index, face);
    ASSERT_TRUE(e.ok()) << e.text();
    stbFace stb(file, index);
    ASSERT_TRUE(stb.ok);
    size_t mapped = 0, unsafe = 0;
    for (char32_t c = 0; c < 0x30000; ++c) {
        uint32_t g = face.glyphOf(c);
        ASSERT_EQ(static_cast<int>(g), stbtt_FindGlyphIndex(&stb.info, static_cast<int>(c))) << std::hex << uint32_t(c);
        if (!g) continue;
        ++mapped;
        if (!face.glyphSafe(g)) ++unsafe;
    }
    EXPECT_GT(mapped, 1000u);
    EXPECT_EQ(unsafe, 0u);
}

TEST(FontFace, GlyphLookupMatchesTheRasteriser) {
    agreesWithRasteriser(font(robotoPath), 0);
    agreesWithRasteriser(font(dejavuPath), 0);
    agreesWithRasteriser(font(wqyPath), 0);
    agreesWithRasteriser(font(wqyPath), 1);
}

// The font's records, by platform and encoding, with the table's position.
struct cmapRecord {
    size_t at;  // position of the record in the file
    uint16_t platform, encoding;
    uint32_t subtable;  // absolute position
};
size_t tableOf(const Bytes& f, const char* tag) {
    unsigned n = f[4] << 8 | f[5];
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* e = f.data() + 12 + 16 * i;
        if (std::memcmp(e, tag, 4) == 0) return size_t(e[8]) << 24 | size_t(e[9]) << 16 | size_t(e[10]) << 8 | e[11];
    }
    return 0;
}
uint32_t be(const Bytes& f, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | f[at + i];
    return v;
}
void put16(Bytes& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
std::vector<cmapRecord> records(const Bytes& f) {
    size_t cmap = tableOf(f, "cmap");
    std::vector<cmapRecord> out;
    for (unsigned i = 0; i < be(f, cmap + 2, 2); ++i) {
        size_t r = cmap + 4 + 8 * i;
        out.push_back({r, uint16_t(be(f, r, 2)), uint16_t(be(f, r + 2, 2)), uint32_t(cmap + be(f, r + 4, 4))});
    }
    return out;
}

// Roboto with its full-range map hidden from the rasteriser, so that the
// 16-bit segment map is the one in use.
Bytes robotoSegmentMap() {
    Bytes f = font(robotoPath);
    for (const cmapRecord& r : records(f)) {
        if (r.platform == 3 && r.encoding == 10) put16(f, r.at + 2, 0xFF);
    }
    return f;
}

TEST(FontFace, SegmentMapMatchesTheRasteriserAndItsSearchFieldsAreChecked) {
    Bytes f = robotoSegmentMap();
    agreesWithRasteriser(f, 0);
    size_t sub = 0;
    for (const cmapRecord& r : records(f)) {
        if (r.platform == 3 && r.encoding == 1) sub = r.subtable;
    }
    ASSERT_EQ(be(f, sub, 2), 4u);
    // The rasteriser's binary search steps by these three fields.
    for (size_t field : {8, 10, 12}) {
        Bytes bad = f;
        put16(bad, sub + field, be(f, sub + field, 2) + 2);
        gl::fontFace face;
        EXPECT_TRUE(gl::fontFace::open(bad, 0, face).failed()) << "field at " << field;
    }
}

TEST(FontFace, StructuralFaultsAreRefused) {
    const Bytes& roboto = font(robotoPath);
    gl::fontFace face;
    EXPECT_EQ(gl::fontFace::count(roboto), 1u);
    EXPECT_EQ(gl::fontFace::count(font(wqyPath)), 2u);
    EXPECT_TRUE(gl::fontFace::open(roboto, 1, face).failed());
    EXPECT_TRUE(gl::fontFace::open(font(wqyPath), 2, face).failed());
    EXPECT_TRUE(gl::fontFace::open(Bytes{}, 0, face).failed());
    Bytes notFont(4096, 0x41);
    EXPECT_EQ(gl::fontFace::count(notFont), 0u);
    EXPECT_TRUE(gl::fontFace::open(notFont, 0, face).failed());
    // Truncated: the directory promises tables past the end.
    Bytes cut(roboto.begin(), roboto.begin() + static_cast<std::ptrdiff_t>(roboto.size() / 2));
    EXPECT_TRUE(gl::fontFace::open(cut, 0, face).failed());
    // A collection whose face offset points past the end.
    Bytes ttc = font(wqyPath);
    ttc[16] = 0x7F;
    EXPECT_TRUE(gl::fontFace::open(ttc, 1, face).failed());
    EXPECT_TRUE(gl::fontFace::open(ttc, 0, face).ok());
}

// Rasterises every letter of `sample` that the checks let through, from a
// buffer of exactly the file's size (the sanitizer build catches any read
// past it). Gives how many were drawn.
size_t rasteriseWhatDraws(const Bytes& f, const gl::fontFace& face, const std::vector<char32_t>& sample) {
    stbFace stb(f, 0);
    EXPECT_TRUE(stb.ok);
    if (!stb.ok) return 0;
    size_t drawn = 0;
    for (char32_t c : sample) {
        if (!face.draws(c)) continue;
        ++drawn;
        int g = stbtt_FindGlyphIndex(&stb.info, static_cast<int>(c));
        EXPECT_EQ(static_cast<uint32_t>(g), face.glyphOf(c));
        float scale = stbtt_ScaleForPixelHeight(&stb.info, 21);
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphHMetrics(&stb.info, g, &adv, &lsb);
        stbtt_GetGlyphBitmapBox(&stb.info, g, 2 * scale, scale, &x0, &y0, &x1, &y1);
        if (x1 - x0 > 400 || y1 - y0 > 400) {
            ADD_FAILURE() << "box of " << uint32_t(c) << " too large";
            continue;
        }
        std::vector<unsigned char> px(size_t(std::max(1, x1 - x0)) * size_t(std::max(1, y1 - y0)));
        stbtt_MakeGlyphBitmap(&stb.info, px.data(), x1 - x0, y1 - y0, x1 - x0, 2 * scale, scale, g);
    }
    return drawn;
}

TEST(FontFace, GlyphFaultsMakeTheLetterUndrawable) {
    Bytes f = font(robotoPath);
    gl::fontFace face;
    ASSERT_TRUE(gl::fontFace::open(f, 0, face).ok());
    size_t loca = tableOf(f, "loca"), glyf = tableOf(f, "glyf"), head = tableOf(f, "head");
    bool longLoca = be(f, head + 50, 2) == 1;
    auto locaAt = [&](uint32_t g) { return longLoca ? loca + 4 * g : loca + 2 * g; };
    auto glyphStart = [&](const Bytes& b, uint32_t g) {
        return glyf + (longLoca ? be(b, locaAt(g), 4) : be(b, locaAt(g), 2) * 2);
    };

    // 'A': its outline's end moved beyond the glyph table.
    uint32_t gA = face.glyphOf('A');
    {
        Bytes b = f;
        if (longLoca) {
            uint32_t big = 0x7FFFFFF0;
            for (int i = 0; i < 4; ++i) b[locaAt(gA + 1) + i] = uint8_t(big >> (24 - 8 * i));
        } else {
            put16(b, locaAt(gA + 1), 0xFFFF);
        }
        gl::fontFace g;
        ASSERT_TRUE(gl::fontFace::open(b, 0, g).ok());
        EXPECT_FALSE(g.draws('A'));
        ASSERT_NE(g.glyphOf('Z'), gA + 1);
        EXPECT_TRUE(g.draws('Z'));  // the rest of the font stays usable
    }
    // 'A': more points announced than the outline holds.
    {
        Bytes b = f;
        size_t at = glyphStart(b, gA);
        unsigned contours = be(b, at, 2);
        ASSERT_GT(contours, 0u);
        put16(b, at + 10 + 2 * (contours - 1), 0xFFF0);
        gl::fontFace g;
        ASSERT_TRUE(gl::fontFace::open(b, 0, g).ok());
        EXPECT_FALSE(g.draws('A'));
    }
    // 'A' redrawn as a triangle and a last contour of one point off the
    // curve: the rasteriser would read the point after it, past its array.
    // Every letter that still passes is rasterised.
    {
        Bytes b = f;
        const Bytes outline = {0, 2, 0,    0,    0,    0,    0x01, 0xF4, 0x02, 0xBC,  // contours, box 0,0 to 500,700
                               0, 2, 0,    3,    0,    0,                             // contour ends, no instructions
                               1, 1, 1,    0,                                         // on, on, on | off
                               0, 0, 0x01, 0xF4, 0xFF, 0x06, 0,    0,                 // x: 0, +500, -250, 0
                               0, 0, 0,    0,    0x02, 0xBC, 0xFE, 0xA2};             // y: 0, 0, +700, -350
        const size_t at = glyphStart(b, gA);
        ASSERT_GE(glyphStart(b, gA + 1) - at, outline.size());
        std::copy(outline.begin(), outline.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        gl::fontFace g;
        ASSERT_TRUE(gl::fontFace::open(b, 0, g).ok());
        EXPECT_FALSE(g.draws('A'));
        std::vector<char32_t> letters;
        for (char32_t c = 0x21; c < 0x7F; ++c) letters.push_back(c);
        EXPECT_EQ(rasteriseWhatDraws(b, g, letters), letters.size() - 1);
        // The same point on the curve is a shape the rasteriser can close.
        b[at + 19] = 1;
        ASSERT_TRUE(gl::fontFace::open(b, 0, g).ok());
        EXPECT_TRUE(g.draws('A'));
        EXPECT_EQ(rasteriseWhatDraws(b, g, letters), letters.size());
    }
    // A composite letter made of itself: the rasteriser would never return.
    char32_t composite = 0;
    for (char32_t c : {0xC1, 0xC9, 0x106, 0x10C, 0x141, 0x15A, 0x179}) {
        if (int16_t(be(f, glyphStart(f, face.glyphOf(c)), 2)) == -1) {
            composite = c;
            break;
        }
    }
    ASSERT_NE(uint32_t(composite), 0u) << "no composite glyph among the accented capitals";
    {
        Bytes b = f;
        uint32_t g = face.glyphOf(composite);
        put16(b, glyphStart(b, g) + 12, g);  // the first part's glyph index
        gl::fontFace h;
        ASSERT_TRUE(gl::fontFace::open(b, 0, h).ok());
        EXPECT_FALSE(h.draws(composite));
    }
}

// Random damage to the parts the rasteriser reads: whatever the checks let
// through is rasterised from a buffer of exactly the file's size (the
// sanitizer build catches any read past it).
TEST(FontFace, DamagedFontsPassOnlyWhatRasterisesSafely) {
    const Bytes& base = font(robotoPath);
    const char* tags[] = {"cmap", "loca", "glyf", "hmtx", "hhea", "head", "maxp"};
    std::vector<char32_t> sample;
    for (char32_t c = 0x21; c < 0x7F; ++c) sample.push_back(c);
    for (char32_t c : {0xC1, 0x141, 0x15A, 0x179, 0x3A9, 0x416, 0x42F, 0x1EA0}) sample.push_back(c);
    std::mt19937 rng(11);
    size_t opened = 0, drawn = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes f = base;
        size_t at = tableOf(f, tags[round % 7]);
        size_t span = std::min<size_t>(f.size() - at, round % 7 == 2 ? 60000 : 2000);
        int flips = 1 + round % 8;
        for (int i = 0; i < flips; ++i) f[at + rng() % span] = uint8_t(rng());
        gl::fontFace face;
        if (gl::fontFace::open(f, 0, face).failed()) continue;
        ++opened;
        SCOPED_TRACE(round);
        drawn += rasteriseWhatDraws(f, face, sample);
    }
    EXPECT_GT(opened, 100u);
    EXPECT_GT(drawn, 5000u);
}

// --- the fallback files ---------------------------------------------------------

struct fakeSystem {
    std::map<std::string, Bytes> files;
    std::map<std::string, int> reads;
    gl::fallbackFonts::reader reader() {
        return [this](const std::string& name) {
            ++reads[name];
            auto it = files.find(name);
            return it == files.end() ? Bytes{} : it->second;
        };
    }
};

TEST(FallbackFonts, EachLetterFromTheFirstFileThatDrawsIt) {
    fakeSystem sys;
    sys.files["segoeui.ttf"] = font(dejavuPath);
    sys.files["msyh.ttc"] = font(wqyPath);
    sys.files["broken.ttf"] = Bytes(5000, 0x00);
    std::vector<gl::fontFile> order = {{"broken.ttf", 0}, {"segoeui.ttf", 0}, {"missing.ttf", 0}, {"msyh.ttc", 0}};
    gl::fallbackFonts fb(order, sys.reader());
    const char32_t arabic = 0x0633, han = 0x6771, hieroglyph = 0x13000, cyrillic = 0x416;
    fb.prepare({cyrillic, arabic, han, hieroglyph});
    EXPECT_EQ(fb.sourceOf(cyrillic), 1);  // both draw it: the first asked wins
    EXPECT_EQ(fb.sourceOf(arabic), 1);
    EXPECT_EQ(fb.sourceOf(han), 3);
    EXPECT_EQ(fb.sourceOf(hieroglyph), -1);
    EXPECT_FALSE(fb.bytes(1).empty());
    EXPECT_FALSE(fb.bytes(3).empty());
    fb.release();
    EXPECT_TRUE(fb.bytes(1).empty());
    EXPECT_EQ(fb.sourceOf(han), -1);  // no bytes, nothing to draw from

    // The next atlas: the same letters read only the files that draw them;
    // missing and broken files are not asked again.
    fb.prepare({arabic, han, hieroglyph});
    EXPECT_EQ(sys.reads["broken.ttf"], 1);
    EXPECT_EQ(sys.reads["missing.ttf"], 1);
    EXPECT_EQ(sys.reads["segoeui.ttf"], 2);
    EXPECT_EQ(sys.reads["msyh.ttc"], 2);
    EXPECT_EQ(fb.sourceOf(han), 3);
    EXPECT_EQ(fb.file(3).name, "msyh.ttc");
    fb.release();

    // Only Chinese: the first file is read to ask, and let go at once.
    fb.prepare({0x4EAC});
    EXPECT_EQ(fb.sourceOf(0x4EAC), 3);
    EXPECT_TRUE(fb.bytes(1).empty());
    EXPECT_FALSE(fb.bytes(3).empty());
}

}  // namespace
