// ISO 21496-1 gain-map metadata and the fractions it is made of: read into
// numbers, checked, written again.
#include "formats/gainmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace brisdal::clean {
namespace {

// The fraction closest to n / d (n >= 0, d > 0) whose denominator is at
// most `maxD`: the last convergent of the continued fraction that fits, or
// the semiconvergent beyond it when that is closer.
GainMapFraction closestFraction(uint64_t n, uint64_t d, uint64_t maxD) {
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    uint64_t a0 = n, b0 = d;
    while (b0 != 0) {
        const uint64_t a = a0 / b0;
        // q0 + a * q1 > maxD, asked without overflowing.
        if (q1 != 0 && a > (maxD - q0) / q1) break;
        const uint64_t q2 = q0 + a * q1;
        const uint64_t p2 = p0 + a * p1;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const uint64_t rest = a0 - a * b0;
        a0 = b0, b0 = rest;
    }
    if (b0 == 0) return {int64_t(p1), uint32_t(q1)};  // exact with a small denominator
    const uint64_t k = (maxD - q0) / q1;
    const uint64_t ps = p0 + k * p1, qs = q0 + k * q1;
    const double x = double(n) / double(d);
    const double convergent = std::abs(double(p1) / double(q1) - x);
    const double semi = std::abs(double(ps) / double(qs) - x);
    if (convergent <= semi) return {int64_t(p1), uint32_t(q1)};
    return {int64_t(ps), uint32_t(qs)};
}

// What the reader knows of one fraction before its bounds are checked.
struct RawFraction {
    int64_t n = 0;
    uint32_t d = 0;
};

void putFraction(Bytes& b, const GainMapFraction& f, bool withDenominator) {
    putBE32(b, uint32_t(int32_t(f.n)));
    if (withDenominator) putBE32(b, f.d);
}

constexpr uint8_t kMultichannel = 0x80, kUseBaseColourSpace = 0x40, kCommonDenominator = 0x08,
                  kBackwardDirection = 0x04;

// The fractions of one metadata structure in the order they are stored:
// the two headrooms, then per channel min, max, gamma and the two offsets.
template <class M, class Each>
void eachFraction(M& m, Each&& each) {
    each(m.baseHeadroom, false);
    each(m.alternateHeadroom, false);
    for (size_t c = 0; c < m.channelCount(); ++c) {
        auto& ch = m.channels[c];
        each(ch.min, true);
        each(ch.max, true);
        each(ch.gamma, false);
        each(ch.baseOffset, true);
        each(ch.alternateOffset, true);
    }
}

// Numerators written side by side under a common denominator stay below
// 2^24, so that each has a top byte that is no printable character.
constexpr int64_t kCommonNumeratorMax = (int64_t(1) << 24) - 1;

bool commonFits(uint64_t d, const std::vector<int64_t>& numerators, uint64_t divisor) {
    return d / divisor <= kGainMapKeptDenominator && std::all_of(numerators.begin(), numerators.end(), [&](int64_t n) {
               return std::llabs(n) / int64_t(divisor) <= kCommonNumeratorMax;
           });
}

// The fractions over one common denominator `d` as they are written: as
// stored when that fits, else reduced by what they share, else rounded to
// the largest denominator under which every numerator fits. Nothing when a
// value is out of range.
std::optional<std::vector<GainMapFraction>> commonFractions(uint64_t d, const std::vector<int64_t>& numerators) {
    int64_t largest = 1;
    for (int64_t n : numerators) {
        if (!gainMapFraction(n, d)) return std::nullopt;
        largest = std::max<int64_t>(largest, (std::llabs(n) + int64_t(d) - 1) / int64_t(d));
    }
    uint64_t divisor = d;
    for (int64_t n : numerators) divisor = std::gcd(divisor, uint64_t(std::llabs(n)));
    std::vector<GainMapFraction> out;
    if (commonFits(d, numerators, 1)) divisor = 1;  // as stored
    if (commonFits(d, numerators, divisor)) {
        for (int64_t n : numerators) out.push_back({n / int64_t(divisor), uint32_t(d / divisor)});
        return out;
    }
    const int64_t to = std::min<int64_t>(kGainMapKeptDenominator, kCommonNumeratorMax / largest);
    for (int64_t n : numerators)
        out.push_back({int64_t(std::llround(double(n) * double(to) / double(d))), uint32_t(to)});
    return out;
}

}  // namespace

std::optional<GainMapFraction> gainMapFraction(int64_t n, uint64_t d) {
    if (d == 0 || n == INT64_MIN) return std::nullopt;
    const uint64_t magnitude = uint64_t(std::llabs(n));
    // magnitude / d > kGainMapMaxValue, asked without overflowing.
    if (magnitude / d > uint64_t(kGainMapMaxValue) ||
        (magnitude / d == uint64_t(kGainMapMaxValue) && magnitude % d != 0))
        return std::nullopt;
    if (d <= kGainMapKeptDenominator) return GainMapFraction{n, uint32_t(d)};
    GainMapFraction f = closestFraction(magnitude, d, kGainMapRoundedDenominator);
    if (n < 0) f.n = -f.n;
    return f;
}

std::optional<GainMapFraction> gainMapFraction(double v) {
    if (!std::isfinite(v) || std::abs(v) > double(kGainMapMaxValue)) return std::nullopt;
    constexpr uint64_t kScale = uint64_t(1) << 32;
    return gainMapFraction(int64_t(std::llround(v * double(kScale))), kScale);
}

std::optional<IsoGainMapMetadata> readIsoGainMap(ByteView b) {
    Reader r(b);
    const uint16_t minimumVersion = r.be16();
    (void)r.be16();  // writer_version: what the writer knew, not what a reader needs
    const uint8_t flags = r.u8();
    if (!r.ok() || minimumVersion != 0) return std::nullopt;
    IsoGainMapMetadata m;
    m.multichannel = (flags & kMultichannel) != 0;
    m.useBaseColourSpace = (flags & kUseBaseColourSpace) != 0;
    m.commonDenominator = (flags & kCommonDenominator) != 0;
    m.backwardDirection = (flags & kBackwardDirection) != 0;

    // Every fraction as stored; signed numerators are 32-bit two's complement.
    std::vector<RawFraction> raw;
    const uint32_t common = m.commonDenominator ? r.be32() : 0;
    eachFraction(m, [&](GainMapFraction&, bool isSigned) {
        const uint32_t n = r.be32();
        const uint32_t d = m.commonDenominator ? common : r.be32();
        raw.push_back({isSigned ? int64_t(int32_t(n)) : int64_t(n), d});
    });
    if (!r.ok() || !r.atEnd()) return std::nullopt;

    std::vector<GainMapFraction> written;
    if (m.commonDenominator) {
        std::vector<int64_t> numerators;
        for (const RawFraction& f : raw) numerators.push_back(f.n);
        auto shared = commonFractions(raw.front().d, numerators);
        if (!shared) return std::nullopt;
        written = std::move(*shared);
    } else {
        for (const RawFraction& f : raw) {
            const std::optional<GainMapFraction> v = gainMapFraction(f.n, f.d);
            if (!v) return std::nullopt;
            written.push_back(*v);
        }
    }
    size_t i = 0;
    eachFraction(m, [&](GainMapFraction& out, bool) { out = written[i++]; });
    // As a renderer checks them: a gamma above 0 and a range that is one.
    for (size_t c = 0; c < m.channelCount(); ++c) {
        const IsoGainMapChannel& ch = m.channels[c];
        if (ch.gamma.n <= 0 || ch.max.n * int64_t(ch.min.d) < ch.min.n * int64_t(ch.max.d)) return std::nullopt;
    }
    if (m.baseHeadroom.n < 0 || m.alternateHeadroom.n < 0) return std::nullopt;
    return m;
}

Bytes writeIsoGainMap(const IsoGainMapMetadata& m) {
    Bytes b;
    putBE16(b, 0);  // minimum_version
    putBE16(b, 0);  // writer_version: nothing beyond version 0 is written
    uint8_t flags = 0;
    if (m.multichannel) flags |= kMultichannel;
    if (m.useBaseColourSpace) flags |= kUseBaseColourSpace;
    if (m.commonDenominator) flags |= kCommonDenominator;
    if (m.backwardDirection) flags |= kBackwardDirection;
    b.push_back(flags);
    if (m.commonDenominator) putBE32(b, m.baseHeadroom.d);
    eachFraction(m, [&](const GainMapFraction& f, bool) { putFraction(b, f, !m.commonDenominator); });
    return b;
}

Bytes rewriteIsoGainMap(ByteView b) {
    const std::optional<IsoGainMapMetadata> m = readIsoGainMap(b);
    return m ? writeIsoGainMap(*m) : Bytes{};
}

bool isIsoGainMapVersion(ByteView b) { return b.size() == kIsoGainMapVersionSize && b[0] == 0 && b[1] == 0; }

bool rewriteToneMap(ByteView src, std::span<uint8_t> dst) {
    if (src.empty() || src[0] != 0 || dst.size() != src.size()) return false;
    const Bytes own = rewriteIsoGainMap(src.subspan(1));
    if (own.size() + 1 != dst.size()) return false;
    dst[0] = 0;
    std::copy(own.begin(), own.end(), dst.begin() + 1);
    return true;
}

}  // namespace brisdal::clean
