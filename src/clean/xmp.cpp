// Inspection of XMP packets: a search for the names of sensitive properties,
// in whatever serialisation the writer chose (elements or attributes), so it
// needs no XML parser and cannot fail on a damaged packet.
#include "clean/xmp.h"

#include <array>
#include <string>
#include <string_view>

#include "core/text.h"

namespace brisdal::clean {

void noteXMP(ByteView packet, findings& f) {
    f.xmp = true;
    f.anyMetadata = true;
    // Lower-cased once with the Unicode simple mapping, so that for example a
    // Kelvin sign or a dotted capital I also match the ASCII terms.
    const std::string text = simpleLower(textOf(packet));
    const std::string_view t = text;
    struct Row {
        bool findings::*flag;
        std::array<std::string_view, 3> terms;  // empty slots are unused
    };
    static constexpr Row kRows[] = {
        {&findings::gps, {"gpslatitude", "gpslongitude", "exif:gps"}},
        {&findings::serial, {"serialnumber", "bodyid", "internalserial"}},
        {&findings::software, {"creatortool", "tiff:software", {}}},
        {&findings::owner, {"dc:creator", "tiff:artist", "cameraowner"}},
        {&findings::timestamp, {"createdate", "datetimeoriginal", "modifydate"}},
        {&findings::camera, {"tiff:make", "tiff:model", {}}},
        {&findings::lens, {"lensmodel", "lensmake", {}}},
        {&findings::uniqueID, {"documentid", "instanceid", "originaldocumentid"}},
    };
    for (const Row& row : kRows) {
        for (std::string_view term : row.terms) {
            if (!term.empty() && t.find(term) != std::string_view::npos) {
                f.*(row.flag) = true;
                break;
            }
        }
    }
}

}  // namespace brisdal::clean
