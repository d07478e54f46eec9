// Inspection of XMP packets: a search for the names of sensitive properties,
// in whatever serialisation the writer chose (elements or attributes), so it
// needs no XML parser and cannot fail on a damaged packet.
#include "formats/xmp.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.h"

namespace brisdal::clean {
namespace {

struct Term {
    std::string_view text;  // lower case, at least kPrefix bytes
    bool findings::*flag;
};

constexpr Term kTerms[] = {
    {"gpslatitude", &findings::gps},
    {"gpslongitude", &findings::gps},
    {"exif:gps", &findings::gps},
    {"serialnumber", &findings::serial},
    {"bodyid", &findings::serial},
    {"internalserial", &findings::serial},
    {"creatortool", &findings::software},
    {"tiff:software", &findings::software},
    {"dc:creator", &findings::owner},
    {"tiff:artist", &findings::owner},
    {"cameraowner", &findings::owner},
    {"createdate", &findings::timestamp},
    {"datetimeoriginal", &findings::timestamp},
    {"modifydate", &findings::timestamp},
    {"tiff:make", &findings::camera},
    {"tiff:model", &findings::camera},
    {"lensmodel", &findings::lens},
    {"lensmake", &findings::lens},
    {"documentid", &findings::uniqueID},
    {"instanceid", &findings::uniqueID},
    {"originaldocumentid", &findings::uniqueID},
};

// The packet is searched for all terms in one pass: at each position its
// first four bytes are hashed into a small set of the terms' first four, and
// only a hit is compared in full. Searching term by term read a large packet
// twenty times over and stopped at every occurrence of each first letter.
constexpr size_t kPrefix = 4;
constexpr unsigned kHashBits = 14;

uint32_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, kPrefix);
    return v;
}

uint32_t hashOf(uint32_t prefix) { return (prefix * 0x9E3779B1u) >> (32 - kHashBits); }

const std::bitset<(1u << kHashBits)>& prefixSet() {
    static const auto set = [] {
        std::bitset<(1u << kHashBits)> s;
        for (const Term& t : kTerms) s.set(hashOf(load4(t.text.data())));
        return s;
    }();
    return set;
}

}  // namespace

void noteXMP(ByteView packet, findings& f) {
    f.xmp = true;
    f.anyMetadata = true;
    // Lower-cased once with the Unicode simple mapping, so that for example a
    // Kelvin sign or a dotted capital I also match the ASCII terms.
    const std::string text = simpleLower(textOf(packet));
    if (text.size() < kPrefix) return;
    const auto& set = prefixSet();
    const char* t = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i + kPrefix <= n; ++i) {
        const uint32_t prefix = load4(t + i);
        if (!set.test(hashOf(prefix))) continue;
        for (const Term& term : kTerms) {
            if (load4(term.text.data()) == prefix && term.text.size() <= n - i &&
                std::memcmp(t + i, term.text.data(), term.text.size()) == 0)
                f.*(term.flag) = true;
        }
    }
}

}  // namespace brisdal::clean
