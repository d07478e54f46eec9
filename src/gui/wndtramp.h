#pragma once
// The 32 bytes of x86-64 code put in front of the toolkit's window procedure:
// WM_DROPFILES goes to the program's drop procedure, every other message
// straight on to the previous procedure.
#include <array>
#include <cstddef>
#include <cstdint>

namespace brisdal::gui {

inline constexpr uint32_t wmDropFiles = 0x0233;
inline constexpr std::size_t trampolineSize = 32;

std::array<uint8_t, trampolineSize> encodeDropTrampoline(uint64_t previous, uint64_t hook);

}  // namespace brisdal::gui
