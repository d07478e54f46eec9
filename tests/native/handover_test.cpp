// The paths a second start hands to the open window, as they travel in
// WM_COPYDATA.
#include "gui/handover.h"

#include <gtest/gtest.h>

namespace g = brisdal::gui;

namespace {

TEST(HandOver, PathsSurviveTheTripAndOddBlocksAreRead) {
    // The paths hold letters outside ASCII, CJK and a character beyond the BMP, so the round trip
    // must carry surrogate pairs as well as single UTF-16 units.
    std::vector<std::string> paths = {"C:\\Fotos\\Größe.jpg", "D:\\東京", "\\\\server\\share\\𓀀.heic"};
    std::u16string block = g::encodeHandOver(paths);
    // decodeHandOver takes a length in bytes, hence twice the count of UTF-16 units.
    EXPECT_EQ(g::decodeHandOver(block.data(), block.size() * 2), paths);

    struct row {
        const char* name;
        std::u16string block;
        // The byte length passed to the decoder; 3 bytes of "ab" hold one whole unit, 'a', and a
        // stray byte.
        size_t bytes;
        std::vector<std::string> want;
    } rows[] = {
        {"no paths: only the window to the front", u"", 0, {}},
        {"an unterminated last path is kept", std::u16string(u"a.jpg\0b.jpg", 11), 22, {"a.jpg", "b.jpg"}},
        {"empty entries are dropped", std::u16string(u"\0a.jpg\0\0", 8), 16, {"a.jpg"}},
        {"an odd byte at the end is ignored", u"ab", 3, {"a"}},
    };
    for (const auto& r : rows) EXPECT_EQ(g::decodeHandOver(r.block.data(), r.bytes), r.want) << r.name;
    // A null block gives no paths even when a non-zero length comes with it.
    EXPECT_TRUE(g::decodeHandOver(nullptr, 8).empty());
}

}  // namespace
