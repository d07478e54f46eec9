// The HDR numbers the cleaners keep: ISO 21496-1 metadata and the fractions
// it and Apple's maker note are made of, read and written anew.
#include "formats/gainmap.h"

#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/exif.h"
#include "planted.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;

namespace {

Bytes head(uint8_t flags) { return cat({be16(0), be16(0), Bytes{flags}}); }
Bytes pair(int32_t n, uint32_t d) { return cat({be32(uint32_t(n)), be32(d)}); }

// One channel, a fraction per field: headrooms 0 and 2.3, min 0, max 2.3,
// gamma 1, offsets 1/64.
const Bytes kOneChannel =
    cat({head(0x40), pair(0, 1), pair(23, 10), pair(0, 1), pair(23, 10), pair(1, 1), pair(1, 64), pair(1, 64)});
// Three channels under one denominator (flag 0x08), backward direction.
Bytes threeChannelsCommon(uint32_t d) {
    Bytes b = cat({head(0x80 | 0x08 | 0x04), be32(d), be32(0), be32(2 * d)});
    for (int c = 0; c < 3; ++c)
        append(b,
               cat({be32(uint32_t(-int32_t(d / 2))), be32(d * uint32_t(c + 1)), be32(d), be32(d / 64), be32(d / 64)}));
    return b;
}
// Three channels, a fraction per field: 5 + 16 + 3 * 40 = 141 bytes, 136 of
// them numbers.
Bytes threeChannels() {
    Bytes b = cat({head(0x80), pair(1, 2), pair(3, 1)});
    for (int c = 0; c < 3; ++c) append(b, cat({pair(-1, 4), pair(7, 2), pair(1, 1), pair(1, 64), pair(1, 64)}));
    return b;
}

}  // namespace

TEST(IsoGainMap, ReadsAndWritesTheSameNumbers) {
    const Bytes forms[] = {kOneChannel, threeChannelsCommon(1000), threeChannels()};
    for (const Bytes& b : forms) {
        const auto m = readIsoGainMap(b);
        ASSERT_TRUE(m.has_value());
        // Small denominators come back as they were stored.
        EXPECT_EQ(writeIsoGainMap(*m), b);
    }
    const auto three = readIsoGainMap(threeChannelsCommon(1000));
    ASSERT_TRUE(three);
    EXPECT_TRUE(three->multichannel && three->commonDenominator && three->backwardDirection);
    EXPECT_FALSE(three->useBaseColourSpace);
    EXPECT_DOUBLE_EQ(three->channels[2].max.value(), 3.0);
    EXPECT_DOUBLE_EQ(three->channels[1].min.value(), -0.5);
    EXPECT_TRUE(readIsoGainMap(kOneChannel)->useBaseColourSpace);
}

TEST(IsoGainMap, RefusesWhatIsNotVersionZeroMetadata) {
    Bytes minimum1 = kOneChannel;
    minimum1[1] = 1;
    Bytes longer = kOneChannel;
    longer.push_back(0);
    const Bytes shorter(kOneChannel.begin(), kOneChannel.end() - 1);
    auto withField = [](size_t at, Bytes v) {
        Bytes b = kOneChannel;
        std::copy(v.begin(), v.end(), b.begin() + ptrdiff_t(at));
        return b;
    };
    const struct {
        const char* name;
        Bytes b;
    } cases[] = {
        {"minimum version 1", minimum1},
        {"a byte beyond the numbers", longer},
        {"one byte short", shorter},
        {"zero denominator", withField(5 + 4, be32(0))},
        {"zero gamma", withField(5 + 16 + 16, be32(0))},
        {"max below min", withField(5 + 16 + 8, be32(uint32_t(-1)))},
        {"headroom of a thousand stops and more", withField(5, pair(2000, 1))},
        {"three channels announced, one given", withField(4, {0xC0})},
        {"common denominator zero",
         [] {
             Bytes b = threeChannelsCommon(1000);
             std::fill(b.begin() + 5, b.begin() + 9, uint8_t(0));
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readIsoGainMap(c.b).has_value());
        EXPECT_TRUE(rewriteIsoGainMap(c.b).empty());
    }
    // The version alone is what a primary image carries.
    EXPECT_TRUE(isIsoGainMapVersion(Bytes{0, 0, 0, 7}));
    EXPECT_FALSE(isIsoGainMapVersion(Bytes{0, 1, 0, 0}));
    EXPECT_FALSE(isIsoGainMapVersion(Bytes{0, 0, 0, 0, 0}));
}

// Large denominators are room for text: they are replaced by the closest
// small one, the value all but unchanged, and writing again changes nothing.
TEST(IsoGainMap, LargeDenominatorsRounded) {
    // As a writer that spends all 32 bits on every value stores 2.3 and 1/64.
    const uint32_t d = 933688542;
    Bytes b = cat({head(0), pair(0, 1), pair(int32_t(std::llround(2.3 * d)), d), pair(0, 1),
                   pair(int32_t(std::llround(2.3 * d)), d), pair(1, 1), pair(33554431, 2147483647u), pair(1, 64)});
    const auto m = readIsoGainMap(b);
    ASSERT_TRUE(m);
    EXPECT_LE(m->alternateHeadroom.d, kGainMapRoundedDenominator);
    EXPECT_NEAR(m->alternateHeadroom.value(), 2.3, 1e-9);
    EXPECT_NEAR(m->channels[0].baseOffset.value(), 1.0 / 64, 1e-9);
    const Bytes once = writeIsoGainMap(*m);
    EXPECT_EQ(once.size(), b.size());
    EXPECT_EQ(rewriteIsoGainMap(once), once);
    // Under a common denominator too, every numerator short of 2^24.
    const Bytes common = threeChannelsCommon(700000007u);
    const auto c = readIsoGainMap(common);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->channels[2].max.value(), 3.0, 1e-6);
    const Bytes written = writeIsoGainMap(*c);
    EXPECT_EQ(written.size(), common.size());
    EXPECT_EQ(rewriteIsoGainMap(written), written);
}

// The marker planted over every stretch of the numbers, in every form: what
// is written never holds it, whether the numbers still read or not.
TEST(IsoGainMap, PlantedTextNeverWritten) {
    const std::string marker(kPlanted);
    for (const Bytes& form : {kOneChannel, threeChannelsCommon(1000), threeChannels()}) {
        for (size_t at = 5; at + 12 <= form.size(); ++at) {
            Bytes b = form;
            for (size_t i = at; i < b.size() && i - at < marker.size(); ++i) b[i] = uint8_t(marker[i - at]);
            SCOPED_TRACE(at);
            EXPECT_FALSE(holdsPlanted(rewriteIsoGainMap(b)));
        }
    }
    // 136 bytes of text where the three channels' numbers go.
    Bytes text = threeChannels();
    for (size_t i = 5; i < text.size(); ++i) text[i] = uint8_t(marker[(i - 5) % marker.size()]);
    EXPECT_FALSE(holdsPlanted(rewriteIsoGainMap(text)));
    Bytes tmap = cat({Bytes{0}, text});
    Bytes out(tmap.size(), 0xAA);
    if (rewriteToneMap(tmap, out)) EXPECT_FALSE(holdsPlanted(out));
}

// Apple's two numbers: read by their type, written from the value.
TEST(AppleNumbers, WrittenFromTheirValues) {
    auto note = [](uint16_t type, const Bytes& value, bool little = false) {
        // "Apple iOS" 00 00 01 "MM" | 1 entry: 0x0021 type 1 -> 32 | next 0 | value
        Bytes n = cat({B(std::string("Apple iOS\0\0\x01", 12)), B(little ? "II" : "MM")});
        auto u16 = [&](uint16_t v) { little ? putLE16(n, v) : putBE16(n, v); };
        auto u32 = [&](uint32_t v) { little ? putLE32(n, v) : putBE32(n, v); };
        u16(1), u16(0x0021), u16(type), u32(1);
        if (value.size() <= 4) {
            append(n, value);
            n.resize(n.size() + 4 - value.size(), 0);
            u32(0);
        } else {
            u32(32), u32(0), append(n, value);
        }
        // The TIFF around it: main directory with the EXIF pointer, the EXIF
        // directory with the maker note.
        Bytes t = cat({B(std::string("MM\0\x2A", 4)), be32(8), be16(1), be16(0x8769), be16(4), be32(1), be32(26),
                       be32(0), be16(1), be16(0x927C), be16(7), be32(uint32_t(n.size())), be32(44), be32(0), n});
        return t;
    };
    auto bits64 = [](double v) {
        const uint64_t u = std::bit_cast<uint64_t>(v);
        return cat({be32(uint32_t(u >> 32)), be32(uint32_t(u))});
    };
    const Bytes planted(kPlanted.begin(), kPlanted.begin() + 8);
    const struct {
        const char* name;
        Bytes tiff;
        bool kept;
        double value;
    } cases[] = {
        {"SRATIONAL", note(10, pair(2345, 1000)), true, 2.345},
        {"SRATIONAL, negative denominator", note(10, pair(-3, uint32_t(-2))), true, 1.5},
        {"RATIONAL", note(5, pair(7, 100)), true, 0.07},
        {"SLONG", note(9, be32(2)), true, 2},
        {"SSHORT little-endian", note(8, {0xFE, 0xFF}, true), true, -2},
        {"DOUBLE", note(12, bits64(1.0031)), true, 1.0031},
        {"FLOAT", note(11, be32(std::bit_cast<uint32_t>(1.25f))), true, 1.25},
        {"LONG out of range", note(4, be32(0x4D617820)), false, 0},
        {"RATIONAL of zero denominator", note(5, pair(1, 0)), false, 0},
        {"DOUBLE not a number", note(12, bits64(std::nan(""))), false, 0},
        // Text where the number goes, read as each 8-byte type.
        {"text as SRATIONAL", note(10, planted), true, 0},
        {"text as RATIONAL", note(5, planted), true, 0},
        {"text as DOUBLE", note(12, planted), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppleHdr h = appleHdrOf(c.tiff);
        EXPECT_EQ(h.headroom.present, c.kept);
        const Bytes written = minimalOrientationTIFF(6, h);
        EXPECT_FALSE(holdsPlanted(written));
        if (!c.kept) continue;
        // What is written reads back as the same number, and is written so again.
        const AppleHdr again = appleHdrOf(written);
        EXPECT_EQ(again, h);
        if (c.value != 0) {
            const Bytes& v = h.headroom.value;
            Reader r(v);
            const bool le = h.little;
            double got = 0;
            switch (h.headroom.type) {
                case 5:
                case 10: {
                    const int32_t n = int32_t(r.u32(le));
                    const int32_t d = int32_t(r.u32(le));
                    got = double(n) / d;
                    break;
                }
                case 9:
                    got = int32_t(r.u32(le));
                    break;
                case 8:
                    got = int16_t(r.u16(le));
                    break;
                case 11:
                    got = std::bit_cast<float>(r.u32(le));
                    break;
                case 12: {
                    const uint64_t hi = r.u32(le), lo = r.u32(le);
                    got = std::bit_cast<double>(hi << 32 | lo);
                    break;
                }
            }
            EXPECT_NEAR(got, c.value, 1e-6);
        }
    }
}
