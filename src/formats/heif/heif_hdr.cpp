// Gain maps in HEIF files: which kept items draw a picture's HDR rendition,
// and which XMP item belongs to one.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "formats/gainmap.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"
#include "formats/xmp.h"
#include "formats/xmp_gainmap.h"

namespace brisdal::clean {
namespace {

// The auxiliary type an iPhone gives its gain-map image.
constexpr std::string_view kAppleGainMap = "urn:com:apple:photo:2020:aux:hdrgainmap";

// The type of an "auxC" property: version and flags, then a string that
// ends with a zero byte (its own subtype bytes may follow).
std::string_view auxType(ByteView payload) {
    if (payload.size() < 5) return {};
    const ByteView text = payload.subspan(4);
    const auto end = std::find(text.begin(), text.end(), uint8_t(0));
    if (end == text.end()) return {};
    return textOf(text.first(size_t(end - text.begin())));
}

// The items whose properties include an "auxC" of Apple's gain-map type.
// Nothing when the property tables cannot be read: the caller then keeps
// nothing for a gain map it cannot recognise.
std::unordered_set<uint32_t> appleAuxiliaries(ByteView iprp) {
    std::unordered_set<uint32_t> found;
    std::vector<bool> gainMapProperty;  // by position in "ipco", from 1
    std::vector<std::vector<propertyEntry>> tables;
    boxReader boxes(iprp);
    for (heifBox child; boxes.next(child);) {
        const ByteView body = boxes.payload(child);
        switch (child.code()) {
            case fourcc("ipco"): {
                if (!gainMapProperty.empty()) return {};  // two: which one the positions name is unclear
                gainMapProperty.push_back(false);
                // A property that cannot be read ends the list: positions past it name nothing known.
                boxReader props(body);
                for (heifBox prop; props.next(prop);)
                    gainMapProperty.push_back(prop.code() == fourcc("auxC") &&
                                              auxType(props.payload(prop)) == kAppleGainMap);
                break;
            }
            case fourcc("ipma"): {
                std::vector<propertyEntry> entries;
                size_t used = 0;
                if (parseIPMA(body, entries, used).failed()) return {};
                tables.push_back(std::move(entries));
                break;
            }
            default:
                break;
        }
    }
    if (boxes.failed()) return {};
    for (const auto& entries : tables) {
        for (const propertyEntry& e : entries) {
            for (uint16_t k : e.properties) {
                if (k < gainMapProperty.size() && gainMapProperty[k]) found.insert(e.item);
            }
        }
    }
    return found;
}

}  // namespace

gainMaps findGainMaps(ByteView iprp, const itemTable& items, const std::vector<itemReference>& refs,
                      const std::vector<uint32_t>& removed) {
    gainMaps out;
    auto kept = [&](uint32_t id) { return items.count(id) && !std::binary_search(removed.begin(), removed.end(), id); };
    const std::unordered_set<uint32_t> auxiliaries = appleAuxiliaries(iprp);
    std::unordered_set<uint32_t> apple;
    for (const itemReference& ref : refs) {
        if (ref.type == "auxl" && auxiliaries.count(ref.from) && kept(ref.from) &&
            std::any_of(ref.to.begin(), ref.to.end(), kept))
            apple.insert(ref.from);
        // A tone-mapped item is drawn from the picture and its gain map, in
        // that order; with fewer it renders nothing.
        if (ref.type == "dimg" && kept(ref.from) && items.at(ref.from).itemType == "tmap" && ref.to.size() >= 2 &&
            std::all_of(ref.to.begin(), ref.to.end(), kept))
            out.toneMaps.push_back(ref.from);
    }
    out.apple.assign(apple.begin(), apple.end());
    std::sort(out.apple.begin(), out.apple.end());
    std::sort(out.toneMaps.begin(), out.toneMaps.end());
    out.toneMaps.erase(std::unique(out.toneMaps.begin(), out.toneMaps.end()), out.toneMaps.end());

    // An XMP item that describes Apple gain maps and nothing else. Any other
    // link, to the picture say, makes it the picture's XMP, which goes.
    std::unordered_map<uint32_t, bool> onlyGainMaps;
    for (const itemReference& ref : refs) {
        if (ref.type != "cdsc") continue;
        const bool toGainMaps = !ref.to.empty() && std::all_of(ref.to.begin(), ref.to.end(),
                                                               [&](uint32_t id) { return apple.count(id) != 0; });
        auto [it, first] = onlyGainMaps.try_emplace(ref.from, toGainMaps);
        if (!first) it->second = it->second && toGainMaps;
    }
    for (const auto& [id, only] : onlyGainMaps) {
        if (only && kept(id)) out.described.push_back(id);
    }
    std::sort(out.described.begin(), out.described.end());
    return out;
}

bool writeGainMapXMP(ByteView src, std::span<uint8_t> dst) {
    Bytes packet = xmpReduceApple(src);
    if (packet.empty() || !padXMP(packet, dst.size())) return false;
    std::copy(packet.begin(), packet.end(), dst.begin());
    return true;
}

namespace {

// version 0, minimum_version 0xFFFF, the rest zeros: ISO 21496-1 readers
// ignore metadata whose minimum version they do not know, and show the
// picture without its HDR rendition.
constexpr uint8_t kSkippedHead[3] = {0x00, 0xFF, 0xFF};

}  // namespace

bool toneMapReads(ByteView src) { return !src.empty() && src[0] == 0 && readIsoGainMap(src.subspan(1)); }

void writeToneMapData(ByteView src, bool readable, std::span<uint8_t> dst) {
    if (readable && rewriteToneMap(src, dst)) return;
    std::fill(dst.begin(), dst.end(), uint8_t(0));
    std::copy_n(kSkippedHead, std::min(dst.size(), sizeof kSkippedHead), dst.begin());
}

bool isSkippedToneMap(ByteView src) {
    const size_t head = std::min(src.size(), sizeof kSkippedHead);
    return std::equal(src.begin(), src.begin() + ptrdiff_t(head), kSkippedHead) &&
           std::all_of(src.begin() + ptrdiff_t(head), src.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace brisdal::clean
