#pragma once
// A four-character code (a box, chunk or table type) as one number, first
// character in the high byte: the number its four bytes read as big-endian.
// Kinds can then be told apart by integer compares and in a `switch`
// (case fourcc("iloc"):), which matters where a file can be millions of
// chunks of twelve bytes. 0 for a text of another length.
#include <cstdint>
#include <string_view>

namespace brisdal {

constexpr uint32_t fourcc(std::string_view type) {
    if (type.size() != 4) return 0;
    return uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16 | uint32_t(uint8_t(type[2])) << 8 |
           uint32_t(uint8_t(type[3]));
}

}  // namespace brisdal
