// WebP cleaner: rebuilds the RIFF container from the chunks that draw the
// picture (the coded image, its alpha, the canvas header, the colour profile
// and the animation with its frames) and drops every other chunk, at the top
// level and inside animation frames, after noting what it held. Of the kinds
// it keeps, only the one a reader uses stays (the first picture, the alpha
// plane in front of it, the first profile), each in its fixed form: the
// "VP8X" header without reserved bits and without the announcement bits of
// what is gone, "ANIM" at its six bytes, a frame header without reserved
// bits, raw alpha at the size of its picture, a lossy frame up to its last
// token. Bytes behind the RIFF body go as well. A coded picture whose
// declared sizes or tokens do not fit its chunk is refused: a reader would
// go on into the chunks behind it, and taking those away would cut the
// picture.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/fourcc.h"
#include "core/icc.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/xmp.h"

namespace brisdal::clean {
namespace {

// "VP8X" payload (10 bytes): flags (1) | reserved (3) | canvas width - 1 (3) | canvas height - 1 (3).
// Flag byte: 0x20 ICC profile, 0x10 alpha, 0x08 EXIF, 0x04 XMP, 0x02
// animation; the other three bits are reserved.
constexpr uint8_t kFlagICC = 0x20, kFlagExif = 0x08, kFlagAnimation = 0x02;
constexpr uint8_t kKeepFlags = 0x32;  // profile, alpha, animation
constexpr size_t kVP8XSize = 10;
// "ANIM" payload: background colour (4) | loop count (2).
constexpr size_t kANIMSize = 6;

constexpr uint32_t kVP8X = fourcc("VP8X"), kICCP = fourcc("ICCP"), kANMF = fourcc("ANMF"), kANIM = fourcc("ANIM"),
                   kVP8 = fourcc("VP8 "), kVP8L = fourcc("VP8L"), kALPH = fourcc("ALPH");
constexpr size_t kNone = SIZE_MAX;

// What becomes of a chunk.
enum class Fate : uint8_t {
    keep,   // draws the picture: kept where `where` allows it and a reader uses it
            // (see `layout`), dropped (as unknown) elsewhere
    exif,   // dropped; its TIFF structure is inspected
    xmp,    // dropped; its packet is scanned
    list,   // dropped; a "LIST" of type "INFO" is read entry by entry
    text,   // a text entry of an INFO list, also when it stands on its own:
            // dropped, and named by `flag` when its text is not blank
    named,  // dropped and named by `flag`
};
// Where a kept chunk belongs.
constexpr uint8_t kTop = 1, kFrame = 2;

struct ChunkKind {
    uint32_t id;
    Fate fate;
    uint8_t where = 0;
    bool findings::*flag = nullptr;
};

// Every chunk this cleaner knows; any other is metadata of some program and
// is dropped. Both walks over a file ask this table alone, so what is noted
// as removed is exactly what the output leaves out. The chunks of the
// picture come first: they are the ones met most.
constexpr ChunkKind kChunks[] = {
    {fourcc("VP8 "), Fate::keep, kTop | kFrame},
    {fourcc("VP8L"), Fate::keep, kTop | kFrame},
    {fourcc("ALPH"), Fate::keep, kTop | kFrame},
    {kVP8X, Fate::keep, kTop},
    {kICCP, Fate::keep, kTop},
    {fourcc("ANIM"), Fate::keep, kTop},
    {kANMF, Fate::keep, kTop},
    {fourcc("EXIF"), Fate::exif},
    {fourcc("XMP "), Fate::xmp},
    {fourcc("LIST"), Fate::list},
    // A signed provenance manifest: besides the signature it carries copies
    // of the capture data (position, camera, author).
    {fourcc("C2PA"), Fate::named, 0, &findings::credentials},
    // Texts the writer filled in. Technical entries (resolution, palette,
    // sharpness) and ids nobody here knows count only as metadata.
    // Artist, copyright holder, and the people who made or ordered the file:
    {fourcc("IART"), Fate::text, 0, &findings::owner},
    {fourcc("ICOP"), Fate::text, 0, &findings::owner},
    {fourcc("IENG"), Fate::text, 0, &findings::owner},
    {fourcc("ITCH"), Fate::text, 0, &findings::owner},
    {fourcc("ICMS"), Fate::text, 0, &findings::owner},
    {fourcc("ICMT"), Fate::text, 0, &findings::comment},
    // Title, subject and keywords describe the picture, as their EXIF kin do.
    {fourcc("INAM"), Fate::text, 0, &findings::caption},
    {fourcc("ISBJ"), Fate::text, 0, &findings::caption},
    {fourcc("IKEY"), Fate::text, 0, &findings::caption},
    {fourcc("ICRD"), Fate::text, 0, &findings::timestamp},
    {fourcc("IDIT"), Fate::text, 0, &findings::timestamp},
    {fourcc("ISFT"), Fate::text, 0, &findings::software},
};

// The table's entry for `id`, or null for a chunk nobody here knows.
const ChunkKind* kindOf(uint32_t id) {
    for (const ChunkKind& k : kChunks) {
        if (k.id == id) return &k;
    }
    return nullptr;
}

// One entry of a "LIST" of type "INFO", or an entry standing on its own: a
// text the writer filled in, named by its FourCC.
void noteInfoEntry(uint32_t id, ByteView value, findings& f) {
    if (!nonBlankValue(value)) return;
    f.anyMetadata = true;
    const ChunkKind* k = kindOf(id);
    if (k && k->fate == Fate::text) f.*k->flag = true;
}

// "LIST" payload: list type (4), then for "INFO" entries of
//   FourCC (4) | text length n (4, little-endian) | text | 0x00 if n is odd
// Any other list type is metadata of some other program. An entry cut off
// by the end of its list is read as far as it goes.
void noteList(ByteView data, findings& f) {
    Reader r(data);
    const ByteView type = r.bytes(4);
    if (!r.ok() || textOf(type) != "INFO") return;
    while (r.remaining() >= 8) {
        const uint32_t id = r.be32();
        const uint32_t n = r.le32();
        noteInfoEntry(id, r.bytes(std::min<uint64_t>(n, r.remaining())), f);
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
}

// Notes what a dropped chunk held; every dropped chunk is metadata, even an
// empty one. The orientation of an "EXIF" chunk counts only when `own` says
// it is the file's own: one inside an animation frame turns nothing for any
// reader, and has no place to go back to.
void noteDropped(const ChunkKind* k, ByteView data, findings& f, bool own) {
    f.anyMetadata = true;
    switch (k ? k->fate : Fate::keep) {
        case Fate::exif: {
            const int orientation = f.orientation;
            parseTIFF(isExifPrefix(data) ? data.subspan(6) : data, f);
            if (!own) f.orientation = orientation;
            break;
        }
        case Fate::xmp:
            noteXMP(data, f);
            break;
        case Fate::list:
            noteList(data, f);
            break;
        case Fate::text:
            noteInfoEntry(k->id, data, f);
            break;
        case Fate::named:
            f.*k->flag = true;
            break;
        case Fate::keep:  // unknown, or a picture chunk out of its place
            break;
    }
}

// ---- the coded picture: its declared sizes against its chunk ----

// The boolean entropy decoder of VP8 (RFC 6386, section 7), read the way a
// decoder reads it: the data goes into a 64-bit window 40 bits at a time,
// so that a read costs one test of whether the window needs more, and the
// range is held less one (as a decoder holds it), so that the split needs
// no addition. Damaged data can leave a value above the range, which then
// grows with every read; it is compared in 24 bits, so that such data reads
// the same as in a 32-bit window (40 bits and those 24 fit the 64). Past the
// end it reads zeros. It keeps where its last read
// was, which tells afterwards whether that read needed a bit while every
// bit of the data had gone through the window (it ran out), and how many
// bytes the reads needed.
class BoolReader {
public:
    BoolReader() = default;
    explicit BoolReader(ByteView d) : p_(d.data()), end_(d.data() + d.size()), size_(d.size()) {}
    bool bit(uint32_t prob) {
        if (bits_ < 0) refill();
        ++calls_;
        lastBits_ = bits_;
        const uint32_t split = (range_ * prob) >> 8;
        const bool one = (uint32_t(value_ >> bits_) & 0xFFFFFF) > split;
        // Without a branch: the tree around a read branches on its result
        // anyway, and a guess gone wrong should cost once.
        const uint64_t mask = uint64_t{0} - uint64_t{one};
        value_ -= (uint64_t{split + 1} << bits_) & mask;
        // The new range itself, not less one: above the split or up to it.
        const uint32_t range = ((range_ - split) & uint32_t(mask)) | ((split + 1) & ~uint32_t(mask));
        // Shifted back to at least 128 (the range is never 0).
        const int shift = 7 ^ (31 ^ __builtin_clz(range));
        range_ = (range << shift) - 1;
        bits_ -= shift;
        return one;
    }
    uint32_t literal(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = v << 1 | uint32_t(bit(128));
        return v;
    }
    // A field that may be left out: a flag, then n bits and a sign.
    void optionalSigned(int n) {
        if (bit(128)) literal(n + 1);
    }
    // Reads only go further into the data, so a read that needed a bit
    // beyond it was at the latest the last one.
    bool ranOut() const { return calls_ > 0 && lastRead() + 8 > uint64_t{8} * size_; }
    uint64_t calls() const { return calls_; }
    // The bytes a reader has needed so far: the byte in its window at the
    // last bit it read, and every one before.
    size_t needed() const { return size_t((lastRead() + 7) / 8 + 1); }

private:
    // The bit of the data at the top of the window at the last read.
    uint64_t lastRead() const { return loaded_ - 8 - uint64_t(int64_t{lastBits_}); }
    void refill() {
        if (end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            value_ = value_ << 40 | w >> 24;
            p_ += 5;
            bits_ += 40;
            loaded_ += 40;
        } else {
            value_ = value_ << 8 | (p_ < end_ ? *p_++ : 0u);
            bits_ += 8;
            loaded_ += 8;
        }
    }
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    size_t size_ = 0;
    // value_ holds the bits not yet read; the 8 at bits_ and above are the
    // ones compared with the split. loaded_ counts the bits taken in.
    uint64_t value_ = 0, loaded_ = 0, calls_ = 0;
    uint32_t range_ = 254;
    int bits_ = -8, lastBits_ = -8;
};

#include "formats/webp/vp8_tables.inc"

// The coefficient probabilities of a frame as the header gives them:
// type | band | context | node.
using CoeffProbs = std::array<uint8_t, 4 * 8 * 3 * 11>;
constexpr uint8_t kBands[17] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 0};
// The same by type | position of the coefficient (0-16, the last for the
// look-ahead behind the block) | context | node: the walk through the
// tokens looks up no band.
struct TokenProbs {
    uint8_t at[4][17][3][11];
    explicit TokenProbs(const CoeffProbs& probs) {
        for (size_t type = 0; type < 4; ++type)
            for (size_t i = 0; i < 17; ++i)
                std::memcpy(at[type][i], &probs[(type * 8 + kBands[i]) * 3 * 11], sizeof at[type][i]);
    }
};
using BlockProbs = const uint8_t (*)[3][11];
// The tree of the sub-block modes: a leaf is a mode, negated.
constexpr int8_t kSubblockModeTree[18] = {0, 1, -1, 2, -2, 3, 4, 6, -3, 5, -4, -5, -6, 7, -7, 8, -8, -9};
constexpr uint8_t kCat3456[4][12] = {{173, 148, 140},
                                     {176, 155, 140, 135},
                                     {180, 157, 141, 134, 130},
                                     {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129}};

// Reads the tokens of one block of coefficients from coefficient `n` on,
// with the probabilities of its type; gives the index behind the last one
// read (n when the block ends at once), which the next blocks take as their
// context. Only the bits count, so no value is put together.
[[gnu::always_inline]] inline int readCoeffs(BoolReader& br, BlockProbs probs, int ctx, int n) {
    const uint8_t* p = probs[n][ctx];
    for (; n < 16; ++n) {
        if (!br.bit(p[0])) return n;  // end of block
        while (!br.bit(p[1])) {       // a zero
            p = probs[++n][0];
            if (n == 16) return 16;
        }
        if (!br.bit(p[2])) {
            p = probs[n + 1][1];
        } else {  // larger than one
            if (!br.bit(p[3])) {
                if (br.bit(p[4])) br.bit(p[5]);
            } else if (!br.bit(p[6])) {
                if (!br.bit(p[7])) {
                    br.bit(159);
                } else {
                    br.bit(165);
                    br.bit(145);
                }
            } else {
                const int bit1 = br.bit(p[8]);
                const int bit0 = br.bit(p[9 + bit1]);
                for (const uint8_t* t = kCat3456[2 * bit1 + bit0]; *t; ++t) br.bit(*t);
            }
            p = probs[n + 1][2];
        }
        br.bit(128);  // sign
    }
    return 16;
}

// What the blocks above and to the left hold, for the contexts of the next:
// a bit per column (or row) of the luma blocks (0-3), of U (4-5) and V (6-7),
// and the second-order block.
struct NonZero {
    uint32_t nz = 0, dc = 0;
};

// Reads the tokens of one macroblock (RFC 6386, section 13).
void readMacroblock(BoolReader& reader, const TokenProbs& probs, bool i4x4, NonZero& top, NonZero& left) {
    BoolReader br = reader;  // a copy the compiler can keep in registers
    int first = 0, lumaType = 3;
    if (!i4x4) {
        const int n = readCoeffs(br, probs.at[1], int(top.dc + left.dc), 0);
        top.dc = left.dc = n > 0;
        first = 1;
        lumaType = 0;
    }
    uint32_t tnz = top.nz & 0x0F, lnz = left.nz & 0x0F;
    for (int y = 0; y < 4; ++y) {
        uint32_t l = lnz & 1;
        for (int x = 0; x < 4; ++x) {
            const int n = readCoeffs(br, probs.at[lumaType], int(l + (tnz & 1)), first);
            l = n > first;
            tnz = (tnz >> 1) | (l << 7);
        }
        tnz >>= 4;
        lnz = (lnz >> 1) | (l << 7);
    }
    uint32_t outTop = tnz, outLeft = lnz >> 4;
    for (int ch = 0; ch < 4; ch += 2) {
        tnz = top.nz >> (4 + ch);
        lnz = left.nz >> (4 + ch);
        for (int y = 0; y < 2; ++y) {
            uint32_t l = lnz & 1;
            for (int x = 0; x < 2; ++x) {
                const int n = readCoeffs(br, probs.at[2], int(l + (tnz & 1)), 0);
                l = n > 0;
                tnz = (tnz >> 1) | (l << 3);
            }
            tnz >>= 2;
            lnz = (lnz >> 1) | (l << 5);
        }
        outTop |= (tnz << 4) << ch;
        outLeft |= (lnz & 0xF0) << ch;
    }
    top.nz = outTop & 0xFF;
    left.nz = outLeft & 0xFF;
    reader = br;
}

// A VP8 key frame (RFC 6386, sections 9, 19 and 13):
//   frame tag (3, little-endian): bit 0 key frame (0), bits 1-3 version,
//     bit 4 shown, bits 5-23 size of the first partition
//   9D 01 2A | width (2: 14 bits, 2 of scale) | height (2)
//   first partition: the coded frame header, then the modes of every macroblock
//   the sizes of all token partitions but the last (3 bytes each, little-endian)
//   the token partitions, the last up to the end of the chunk
// Gives how much of `d`, the chunk's payload, is kept, or 0 when the frame
// does not fit it: when not all of that lies inside, or a partition does not
// hold all the bits its macroblocks read. A reader takes a first partition
// or a partition table that runs past the chunk from the chunks behind it,
// and gives the last token partition everything up to the end of the file:
// so only reading the tokens to their end shows that a damaged frame does
// not draw on bytes that are not its own. Nothing is decoded into pixels;
// the tokens are read and dropped. Where they end, the frame ends: more than
// a few bytes behind that (an encoder's last bytes, and a margin) are no
// part of the picture and go.
size_t vp8Kept(ByteView d) {
    constexpr size_t kHeader = 10;
    if (d.size() < kHeader) return 0;
    const uint32_t tag = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
    const bool keyFrame = (tag & 1) == 0, shown = (tag & 0x10) != 0;
    const uint32_t version = (tag >> 1) & 7, first = tag >> 5;
    if (!keyFrame || !shown || version > 3 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return 0;
    const size_t width = (d[6] | d[7] << 8) & 0x3FFF, height = (d[8] | d[9] << 8) & 0x3FFF;
    if (width == 0 || height == 0) return 0;
    if (first > d.size() - kHeader) return 0;
    BoolReader br(d.subspan(kHeader, first));
    br.literal(2);  // colour space, clamping
    bool updateMap = false;
    uint8_t segmentProbs[3] = {255, 255, 255};
    if (br.bit(128)) {  // segments
        updateMap = br.bit(128);
        if (br.bit(128)) {  // their data
            br.literal(1);
            for (int i = 0; i < 4; ++i) br.optionalSigned(7);  // quantizer
            for (int i = 0; i < 4; ++i) br.optionalSigned(6);  // loop filter strength
        }
        if (updateMap) {
            for (uint8_t& p : segmentProbs) p = br.bit(128) ? uint8_t(br.literal(8)) : 255;
        }
    }
    br.literal(1 + 6 + 3);             // filter type, level, sharpness
    if (br.bit(128) && br.bit(128)) {  // loop filter deltas, updated
        for (int i = 0; i < 8; ++i) br.optionalSigned(6);
    }
    const size_t partitions = size_t{1} << br.literal(2);
    size_t at = kHeader + first;
    const size_t table = 3 * (partitions - 1);
    if (table > d.size() - at) return 0;
    BoolReader parts[8];
    size_t start = at + table;
    for (size_t i = 0; i + 1 < partitions; ++i, at += 3) {
        const size_t n = size_t(d[at]) | size_t(d[at + 1]) << 8 | size_t(d[at + 2]) << 16;
        if (n > d.size() - start) return 0;
        parts[i] = BoolReader(d.subspan(start, n));
        start += n;
    }
    if (start >= d.size()) return 0;  // the last partition holds at least a byte
    const size_t last = start;
    parts[partitions - 1] = BoolReader(d.subspan(last));

    br.literal(7);  // quantizer index
    for (int i = 0; i < 5; ++i) br.optionalSigned(4);
    br.bit(128);  // keep the probabilities
    CoeffProbs probs;
    for (size_t i = 0; i < probs.size(); ++i)
        probs[i] = br.bit(kCoeffUpdateProbs[i]) ? uint8_t(br.literal(8)) : kDefaultCoeffProbs[i];
    const bool skips = br.bit(128);
    const uint32_t skipProb = skips ? br.literal(8) : 0;
    if (br.ranOut()) return 0;
    const TokenProbs tokenProbs(probs);

    // The macroblocks, row by row: modes from the first partition, tokens
    // from the token partition of the row.
    const size_t mbWidth = (width + 15) / 16, mbHeight = (height + 15) / 16;
    // What reading the tokens may cost. A block costs a read or two when it
    // ends at once, and every coefficient that is not zero at least a bit
    // (its sign) with the dozen reads around it; so an encoder's frame
    // stays far below this. A crafted one could spend hundreds of reads on
    // a block of zeros that costs no bit, in every macroblock of the
    // largest frame: it does not draw what it claims, and is refused.
    const uint64_t budget = 32 * uint64_t(mbWidth * mbHeight) + 512 * uint64_t(d.size()) + 4096;
    std::vector<uint8_t> modesAbove(4 * mbWidth, 0);  // 0: the DC mode
    std::vector<NonZero> above(mbWidth);
    for (size_t y = 0; y < mbHeight; ++y) {
        BoolReader& tokens = parts[y & (partitions - 1)];
        uint8_t modesLeft[4] = {0, 0, 0, 0};
        NonZero left;
        for (size_t x = 0; x < mbWidth; ++x) {
            if (updateMap) br.bit(segmentProbs[br.bit(segmentProbs[0]) ? 2 : 1]);  // segment
            const bool skip = skips && br.bit(skipProb);
            const bool i4x4 = !br.bit(145);
            uint8_t* top = &modesAbove[4 * x];
            if (!i4x4) {
                const uint8_t mode = br.bit(156) ? (br.bit(128) ? 1 : 3) : (br.bit(163) ? 2 : 0);
                std::fill(top, top + 4, mode);
                std::fill(modesLeft, modesLeft + 4, mode);
            } else {
                for (int row = 0; row < 4; ++row) {
                    int mode = modesLeft[row];
                    for (int col = 0; col < 4; ++col) {
                        const uint8_t* prob = &kSubblockModeProbs[(size_t(top[col]) * 10 + size_t(mode)) * 9];
                        int i = kSubblockModeTree[br.bit(prob[0])];
                        while (i > 0) i = kSubblockModeTree[2 * i + br.bit(prob[i])];
                        mode = -i;
                        top[col] = uint8_t(mode);
                    }
                    modesLeft[row] = uint8_t(mode);
                }
            }
            if (br.bit(142) && br.bit(114)) br.bit(183);  // chroma mode
            if (!skip) {
                readMacroblock(tokens, tokenProbs, i4x4, above[x], left);
            } else {
                above[x].nz = left.nz = 0;
                if (!i4x4) above[x].dc = left.dc = 0;
            }
            if (tokens.ranOut()) return 0;
        }
        uint64_t spent = 0;
        for (size_t i = 0; i < partitions; ++i) spent += parts[i].calls();
        if (spent > budget) return 0;
        if (br.ranOut()) return 0;
    }
    constexpr size_t kMargin = 2, kTail = 8;
    const size_t used = std::min(d.size(), last + parts[partitions - 1].needed() + kMargin);
    return d.size() - used > kTail ? used : d.size();
}

// A VP8L stream: signature 0x2F, then 32 bits: width - 1 (14), height - 1
// (14), alpha (1), version (3, always 0); the entropy-coded image follows
// and needs at least a byte. Where the image ends can only be found by
// decoding it.
bool vp8lFits(ByteView d) {
    if (d.size() < 6 || d[0] != 0x2F) return false;
    return (d[4] >> 5) == 0;
}

// An "ALPH" payload: a header byte (reserved (2) | preprocessing (2) |
// filter (2) | compression (2)), then the plane: raw, one byte a pixel, or
// coded losslessly.
bool alphaHeaderFits(ByteView a) {
    if (a.empty()) return false;
    const uint8_t h = a[0];
    return (h & 3) <= 1 && ((h >> 4) & 3) <= 1 && (h >> 6) == 0;
}

// The chunks that draw one picture, among a run of chunks (the top level,
// or an animation frame): the first coded image, and for a lossy one the
// alpha plane in front of it (the last, as a reader takes it). Any other
// picture chunk of the run is dropped: a second image, alpha behind its
// image or beside a lossless one (which carries its own).
struct Picture {
    size_t image = kNone, alpha = kNone;
    ByteView imageData, alphaData;
    bool lossless = false;
    size_t imageSize = 0;  // the image payload as kept, once checked

    void see(size_t i, uint32_t id, ByteView data) {
        if (image != kNone) return;
        if (id == kVP8 || id == kVP8L) {
            image = i;
            imageData = data;
            lossless = id == kVP8L;
            if (lossless) alpha = kNone;
        } else if (id == kALPH) {
            alpha = i;
            alphaData = data;
        }
    }
    bool found() const { return image != kNone; }
    bool keeps(size_t i) const { return found() && (i == image || i == alpha); }
    // The alpha payload as kept: a raw plane at one byte a pixel of the
    // picture; what stands behind it no reader uses.
    size_t alphaSize() const {
        if ((alphaData[0] & 3) != 0) return alphaData.size();
        const size_t w = (imageData[6] | imageData[7] << 8) & 0x3FFF, h = (imageData[8] | imageData[9] << 8) & 0x3FFF;
        return 1 + w * h;
    }
    // Checks the kept streams against their chunks and sizes what is kept
    // of the image; false when one does not fit.
    bool check() {
        if (!found()) return false;
        imageSize = lossless ? (vp8lFits(imageData) ? imageData.size() : 0) : vp8Kept(imageData);
        if (imageSize == 0) return false;
        return lossless || alpha == kNone || (alphaHeaderFits(alphaData) && alphaSize() <= alphaData.size());
    }
};

// An "ANMF" payload: the frame's header, then the frame's own chunks.
//   X / 2 (3) | Y / 2 (3) | width - 1 (3) | height - 1 (3) | duration (3) |
//   flags (1: reserved (6), blending (1), disposal (1))
constexpr size_t kFrameHeader = 16;
constexpr uint8_t kFrameFlags = 0x03;

// Walks the chunks of an animation frame, calling visit(index, id, payload)
// for each; `left` gets the bytes behind the last one, too few for a chunk
// header. False when the frame has no header or a chunk runs past its end.
template <class Visit>
bool walkFrame(ByteView frame, size_t& left, Visit&& visit) {
    if (frame.size() < kFrameHeader) return false;
    Reader r(frame.subspan(kFrameHeader));
    size_t index = 0;
    while (r.remaining() >= 8) {
        const uint32_t id = r.be32();
        const uint32_t n = r.le32();
        if (!r.has(n)) return false;
        visit(index++, id, r.bytes(n));
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
    left = r.remaining();
    return true;
}

// The picture of a frame, checked; not found when the frame is damaged.
Picture frameLayout(ByteView frame, bool& fits) {
    Picture pic;
    size_t left = 0;
    fits = walkFrame(frame, left, [&](size_t j, uint32_t id, ByteView data) { pic.see(j, id, data); }) && pic.check();
    return pic;
}

size_t chunkSize(size_t payload) { return 8 + payload + (payload & 1); }

// The payload size of a cleaned frame: its header and the chunks it keeps.
size_t keptFrameSize(ByteView frame, const Picture& pic) {
    size_t size = kFrameHeader, left = 0;
    walkFrame(frame, left, [&](size_t j, uint32_t, ByteView) {
        if (j == pic.image) size += chunkSize(pic.imageSize);
        if (j == pic.alpha) size += chunkSize(pic.alphaSize());
    });
    return size;
}

// Walks the chunks of the RIFF body, [12, end) of `in`, calling
// visit(index, id, payload) for each; `end` is the body's end as the header
// gives it, moved to the end of the file when the header is stale. Gives the
// offset where the walk stopped: what lies behind it is not the image's.
template <class Visit>
Error walkChunks(ByteView in, size_t end, size_t& stop, Visit&& visit) {
    Reader r(in);
    r.skip(12);
    size_t index = 0;
    while (end - r.pos() >= 8) {
        const uint32_t id = r.be32();
        const uint32_t n = r.le32();
        if (n > end - r.pos()) {
            if (!r.has(n)) return Error::of(errTruncated);
            end = in.size();
        }
        visit(index++, id, r.bytes(n));
        // Odd payloads are padded to even length; some writers leave the final
        // pad byte off, which readers accept.
        if ((n & 1) && r.pos() < end) r.skip(1);
    }
    stop = r.pos();
    return {};
}

// Which top-level chunks a reader uses. Readers look for the canvas header
// only as the first chunk; an animation (announced there) is drawn from its
// frames alone, a still picture from the chunks at the top level alone.
struct Layout {
    Picture picture;
    bool extended = false;  // "VP8X" first
    bool animated = false;  // and announces an animation
    ByteView vp8x;
    size_t icc = kNone, anim = kNone, animSize = 0;
    size_t frames = 0;

    bool keeps(size_t i, uint32_t id) const {
        if (id == kANMF) return animated;
        return (i == 0 && extended) || picture.keeps(i) || i == icc || i == anim;
    }
};

// The first walk over the top level: where the kept chunks are.
Error layoutChunks(ByteView in, size_t declaredEnd, Layout& l) {
    size_t stop = 0;
    bool iccSeen = false, animSeen = false;
    return walkChunks(in, declaredEnd, stop, [&](size_t i, uint32_t id, ByteView data) {
        if (i == 0 && id == kVP8X) {
            l.extended = true;
            l.animated = !data.empty() && (data[0] & kFlagAnimation);
            l.vp8x = data;
        }
        // Alpha beside a picture is announced by the canvas header alone.
        if (!l.animated && (id != kALPH || l.extended)) l.picture.see(i, id, data);
        // The first profile is the file's own; one that does not read as a
        // profile is some text under its name.
        if (id == kICCP && !std::exchange(iccSeen, true) && readsAsICCProfile(data)) l.icc = i;
        if (id == kANIM && l.animated && !std::exchange(animSeen, true)) {
            l.anim = i;
            l.animSize = data.size();
        }
        if (id == kANMF && l.animated) ++l.frames;
    });
}

// "RIFF" | size | "WEBP", for a body (the "WEBP" tag and the chunks) of `body` bytes.
void putRiffHeader(Bytes& out, size_t body) {
    append(out, viewOf("RIFF"));
    putLE32(out, static_cast<uint32_t>(body));
    append(out, viewOf("WEBP"));
}

// FourCC (an id shorter than four is filled with zeros) | size.
void putChunkHeader(Bytes& out, std::string_view id, size_t size) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? uint8_t(id[i]) : 0);
    putLE32(out, static_cast<uint32_t>(size));
}

// The header | payload | zero pad.
void putChunk(Bytes& out, std::string_view id, ByteView data) {
    putChunkHeader(out, id, data.size());
    append(out, data);
    if (data.size() & 1) out.push_back(0);
}

// A kept chunk as it stood, with a zero pad byte: the payload (the
// picture, in the large chunks) copied or kept.
void putKept(CleanOutput& o, ByteView in, uint32_t id, ByteView data, size_t keepFrom) {
    putBE32(o.bytes, id);
    putLE32(o.bytes, static_cast<uint32_t>(data.size()));
    putInput(o, in, size_t(data.data() - in.data()), data.size(), keepFrom);
    if (data.size() & 1) o.bytes.push_back(0);
}

// The RIFF body ends where its size says (padded to even, as any chunk is),
// and what follows it was appended by something else: a trailer, however
// long. A size past the end of the file means the file was cut short. A size
// below 4, or one that ends inside a chunk's payload, is stale; then the
// chunks alone say where the file ends.
Error riffEnd(ByteView in, size_t& declaredEnd) {
    Reader header(in);
    header.skip(4);
    const uint32_t riffSize = header.le32();
    if (riffSize > in.size() - 8) return Error::of(errTruncated);
    declaredEnd = riffSize < 4 ? in.size() : std::min<size_t>(in.size(), size_t{8} + riffSize + (riffSize & 1));
    return {};
}

// What the first walks over the chunks decide for the last, which writes.
// Walks instead of a list of chunks: a file of many tiny chunks would
// otherwise cost several times its size in records.
struct webpPlan {
    Layout layout;
    size_t firstExif = kNone;  // index of the first dropped "EXIF": the orientation goes back there
    size_t body = 4;           // "WEBP"
    size_t stop = 0;           // where the chunks end
    bool framesWhole = true;
    Bytes orientation;  // the "EXIF" chunk's payload written back, if any
};

// Notes a kept chunk's fixed form when the chunk held more, and gives the
// size of its payload in that form.
size_t keptPayload(const Layout& l, size_t i, uint32_t id, ByteView data, findings& f) {
    size_t size = data.size();
    if (id == kVP8X && i == 0) {
        size = kVP8XSize;
        if ((data[0] & 0xC1) || data[1] || data[2] || data[3]) f.anyMetadata = true;  // reserved bits
    } else if (id == kANIM) {
        size = kANIMSize;
    } else if (i == l.picture.alpha) {
        size = l.picture.alphaSize();
    } else if (i == l.picture.image) {
        size = l.picture.imageSize;
    }
    if (size != data.size()) f.anyMetadata = true;
    return size;
}

// The plan's walk: notes what the dropped chunks hold and sizes the output.
Error planChunks(ByteView in, size_t declaredEnd, webpPlan& p, findings& f) {
    const Layout& l = p.layout;
    return walkChunks(in, declaredEnd, p.stop, [&](size_t i, uint32_t id, ByteView data) {
        const ChunkKind* kind = kindOf(id);
        if (!l.keeps(i, id)) {
            if (kind && kind->fate == Fate::exif) {
                if (p.firstExif == kNone) p.firstExif = i;
                if (int own = ownOrientationTIFF(data)) {
                    // Ours, from an earlier cleaning: only the first comes back.
                    f.orientation = own;
                    if (i != p.firstExif) f.anyMetadata = true;
                    return;
                }
            }
            noteDropped(kind, data, f, true);
            return;
        }
        if (i == l.icc) f.colorProfile = true;
        if (id != kANMF) {
            p.body += chunkSize(keptPayload(l, i, id, data, f));
            return;
        }
        bool fits = false;
        const Picture pic = frameLayout(data, fits);
        if (!fits) {
            p.framesWhole = false;
            return;
        }
        if (data[15] & ~kFrameFlags) f.anyMetadata = true;
        size_t left = 0;
        walkFrame(data, left, [&](size_t j, uint32_t inner, ByteView part) {
            if (!pic.keeps(j)) {
                noteDropped(kindOf(inner), part, f, false);
            } else if ((j == pic.alpha && pic.alphaSize() != part.size()) ||
                       (j == pic.image && pic.imageSize != part.size())) {
                f.anyMetadata = true;
            }
        });
        if (left) f.anyMetadata = true;
        p.body += 8 + keptFrameSize(data, pic);
    });
}

// Whether the orientation goes back, and what the report may say of it.
void planOrientation(webpPlan& p, findings& f) {
    if (!p.layout.extended) {
        // A simple-format file (no "VP8X") has no way to announce an "EXIF"
        // chunk, and readers ignore one that is not announced; turning the
        // file into the extended format would mean inventing a canvas
        // header. So the orientation is lost here, and the report must not
        // claim it was kept: besides an animation frame's "EXIF", the one
        // place a findings field is ever cleared.
        f.orientation = 0;
    } else if (p.firstExif != kNone && turnsPicture(f.orientation)) {
        p.orientation = minimalOrientationTIFF(f.orientation);
        p.body += 8 + p.orientation.size();
    }
    // An "EXIF" chunk that goes without one coming back, even our own.
    if (p.firstExif != kNone && p.orientation.empty()) f.anyMetadata = true;
}

// The last walk writes: kept chunks in their fixed form (with zero pad
// bytes), frames without what they do not keep.
void writeChunks(ByteView in, size_t declaredEnd, const webpPlan& p, CleanOutput& o, size_t keepFrom) {
    Bytes& out = o.bytes;
    const Layout& l = p.layout;
    putRiffHeader(out, p.body);
    size_t stop = 0;
    (void)walkChunks(in, declaredEnd, stop, [&](size_t i, uint32_t id, ByteView data) {
        if (i == p.firstExif && !p.orientation.empty()) putChunk(out, "EXIF", p.orientation);
        if (!l.keeps(i, id)) return;
        if (id == kVP8X) {
            Bytes header(kVP8XSize, 0);
            // The profile bit only while a profile stays.
            const uint8_t flags = data[0] & kKeepFlags & (l.icc == kNone ? ~kFlagICC : 0xFF);
            header[0] = uint8_t(flags | (p.orientation.empty() ? 0 : kFlagExif));
            std::copy(data.begin() + 4, data.begin() + kVP8XSize, header.begin() + 4);
            putChunk(out, "VP8X", header);
        } else if (id == kANIM) {
            putChunk(out, "ANIM", data.first(kANIMSize));
        } else if (id == kANMF) {
            bool fits = false;
            const Picture pic = frameLayout(data, fits);
            putBE32(out, id);
            putLE32(out, static_cast<uint32_t>(keptFrameSize(data, pic)));
            append(out, data.first(kFrameHeader - 1));
            out.push_back(data[kFrameHeader - 1] & kFrameFlags);
            size_t left = 0;
            walkFrame(data, left, [&](size_t j, uint32_t inner, ByteView part) {
                if (j == pic.image) putKept(o, in, inner, part.first(pic.imageSize), keepFrom);
                if (j == pic.alpha) putKept(o, in, inner, part.first(pic.alphaSize()), keepFrom);
            });
        } else {
            const size_t size = i == l.picture.alpha   ? l.picture.alphaSize()
                                : i == l.picture.image ? l.picture.imageSize
                                                       : data.size();
            putKept(o, in, id, data.first(size), keepFrom);
        }
    });
}

}  // namespace

CleanOutput cleanWebP(ByteView in, Bytes room, size_t keepFrom) {
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WEBP", 4) != 0)
        return cleanFailure(Error::of(errNotWebP));
    CleanOutput o;
    findings& f = o.found;
    size_t declaredEnd = 0;
    if (Error e = riffEnd(in, declaredEnd); e.failed()) return cleanFailure(std::move(e));
    webpPlan plan;
    if (Error e = layoutChunks(in, declaredEnd, plan.layout); e.failed()) return cleanFailure(std::move(e));
    Layout& l = plan.layout;
    // A canvas header or an animation header of another size than its own
    // does not read; a file without a picture that fits its chunk shows
    // nothing, or shows it only with bytes that are not its own.
    const bool headersRead =
        (!l.extended || l.vp8x.size() == kVP8XSize) && (l.anim == kNone || l.animSize >= kANIMSize);
    const bool shows = l.animated ? l.frames > 0 : l.picture.check();
    if (!headersRead || !shows) return cleanFailure(Error::of(errNotWebP));
    if (Error e = planChunks(in, declaredEnd, plan, f); e.failed()) return cleanFailure(std::move(e));
    // A frame without its header, or with a chunk that runs past its end:
    // no reader can show it, and what it holds cannot be told apart.
    if (!plan.framesWhole) return cleanFailure(Error::of(errNotWebP));
    // Bytes too few for a chunk header at the end of the body, and all behind it.
    if (plan.stop != in.size()) {
        f.trailer = true;
        f.anyMetadata = true;
    }
    planOrientation(plan, f);
    o.bytes = std::move(room);
    reserveLarge(o.bytes, 8 + ownBytesRoom(plan.body, keepFrom));
    writeChunks(in, declaredEnd, plan, o, keepFrom);
    return o;
}

}  // namespace brisdal::clean
