// The drop trampoline: its exact bytes, and (on an x86-64 host) that the code
// really sends message 0x233 to the hook and everything else to the previous
// procedure with the arguments untouched.
#include "gui/wndtramp.h"

#include <cstring>

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace g = brisdal::gui;

TEST(DropTrampoline, BytesCarryBothAddressesLittleEndian) {
    auto c = g::encodeDropTrampoline(0x1122334455667788ull, 0xA1A2A3A4A5A6A7A8ull);
    const uint8_t want[32] = {
        0x81, 0xFA, 0x33, 0x02, 0x00, 0x00,                          // cmp edx, 0x233
        0x75, 0x0C,                                                  // jne +12
        0x48, 0xB8, 0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1,  // mov rax, hook
        0xFF, 0xE0,                                                  // jmp rax
        0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // mov rax, previous
        0xFF, 0xE0,                                                  // jmp rax
    };
    ASSERT_EQ(c.size(), sizeof want);
    for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(c[i], want[i]) << "offset " << i;
}

TEST(DropTrampoline, SwappedAddressesAreNotConfused) {
    // The hook goes first in the code even though the previous procedure is
    // the first argument; a mix-up would send every message to the hook.
    auto c = g::encodeDropTrampoline(1, 2);
    EXPECT_EQ(c[10], 2);
    EXPECT_EQ(c[22], 1);
}

#if defined(__x86_64__)
namespace {
// Under the System V convention the third argument travels in RDX, so the
// message number lands in EDX just as the Windows convention puts it there.
intptr_t seenBy = 0;
intptr_t seenArgs[4];
intptr_t hookProc(intptr_t a, intptr_t b, intptr_t msg, intptr_t d) {
    seenBy = 1;
    seenArgs[0] = a, seenArgs[1] = b, seenArgs[2] = msg, seenArgs[3] = d;
    return 111;
}
intptr_t previousProc(intptr_t a, intptr_t b, intptr_t msg, intptr_t d) {
    seenBy = 2;
    seenArgs[0] = a, seenArgs[1] = b, seenArgs[2] = msg, seenArgs[3] = d;
    return 222;
}
}  // namespace

TEST(DropTrampoline, RunsAndDispatchesOnMessageNumber) {
    auto code =
        g::encodeDropTrampoline(reinterpret_cast<uint64_t>(&previousProc), reinterpret_cast<uint64_t>(&hookProc));
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) GTEST_SKIP() << "no anonymous memory";
    std::memcpy(mem, code.data(), code.size());
    if (mprotect(mem, 4096, PROT_READ | PROT_EXEC) != 0) {
        munmap(mem, 4096);
        GTEST_SKIP() << "executable memory not allowed here";
    }
    auto fn = reinterpret_cast<intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t)>(mem);

    struct row {
        const char* name;
        intptr_t msg;
        intptr_t wantBy, wantResult;
    } rows[] = {
        {"drop goes to the hook", 0x233, 1, 111},
        {"paint passes on", 0x000F, 2, 222},
        {"upper bits above EDX are ignored", static_cast<intptr_t>(0x7FFF000000000233ll), 1, 111},
        {"a near miss passes on", 0x0232, 2, 222},
    };
    for (const auto& r : rows) {
        seenBy = 0;
        intptr_t got = fn(0x1234, 0x5678, r.msg, -7);
        EXPECT_EQ(seenBy, r.wantBy) << r.name;
        EXPECT_EQ(got, r.wantResult) << r.name;
        EXPECT_EQ(seenArgs[0], 0x1234) << r.name;
        EXPECT_EQ(seenArgs[1], 0x5678) << r.name;
        EXPECT_EQ(seenArgs[2], r.msg) << r.name;
        EXPECT_EQ(seenArgs[3], -7) << r.name;
    }
    munmap(mem, 4096);
}
#endif
