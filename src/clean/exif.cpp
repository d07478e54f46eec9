// Placeholder until the inspections are built.
#include "clean/exif.h"

namespace brisdal::clean {

void parseTIFF(ByteView, findings&) {}
void noteXMP(ByteView, findings&) {}
bool isExifPrefix(ByteView b) {
    if (b.size() < 6) return false;
    // Setting bit 0x20 folds only ASCII capitals to lower case, so 'E' (0x45) and 'e' both match
    // 'e' and no other byte does.
    auto lo = [](uint8_t c) { return uint8_t(c | 0x20); };
    return lo(b[0]) == 'e' && lo(b[1]) == 'x' && lo(b[2]) == 'i' && lo(b[3]) == 'f' && b[4] == 0 && b[5] == 0;
}
Bytes minimalOrientationTIFF(int) { return {}; }

}  // namespace brisdal::clean
