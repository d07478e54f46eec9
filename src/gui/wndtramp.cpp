#include "gui/wndtramp.h"

namespace brisdal::gui {

namespace {
void putAddress(uint8_t* at, uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// The x64 calling convention hands the message number over in EDX and lets a
// callee clobber RAX. The code touches nothing else and neither pushes nor
// calls, so whichever procedure it jumps to returns straight to the system.
//
//   0  81 FA 33 02 00 00     cmp  edx, 0x233
//   6  75 0C                 jne  +12 (to 20)
//   8  48 B8 <hook>          mov  rax, hook
//  18  FF E0                 jmp  rax
//  20  48 B8 <previous>      mov  rax, previous
//  30  FF E0                 jmp  rax
std::array<uint8_t, trampolineSize> encodeDropTrampoline(uint64_t previous, uint64_t hook) {
    std::array<uint8_t, trampolineSize> c{};
    c[0] = 0x81;
    c[1] = 0xFA;
    c[2] = static_cast<uint8_t>(wmDropFiles);
    c[3] = static_cast<uint8_t>(wmDropFiles >> 8);
    c[4] = 0x00;
    c[5] = 0x00;
    c[6] = 0x75;
    c[7] = 0x0C;
    c[8] = 0x48;
    c[9] = 0xB8;
    putAddress(&c[10], hook);
    c[18] = 0xFF;
    c[19] = 0xE0;
    c[20] = 0x48;
    c[21] = 0xB8;
    putAddress(&c[22], previous);
    c[30] = 0xFF;
    c[31] = 0xE0;
    return c;
}

}  // namespace brisdal::gui
