#pragma once
// Cleaners asked to keep stretches of the input instead of copying them.
#include <initializer_list>

#include <gtest/gtest.h>

#include "formats/cleaners.h"

namespace brisdal::clean::fixture {

using CleanerFn = CleanOutput (*)(ByteView, Bytes, size_t);

// Keeping stretches of any length gives the file, findings and error that
// copying everything gives, and every kept stretch lies in the input.
inline void expectSameWhenKept(CleanerFn clean, ByteView in) {
    const CleanOutput copied = clean(in, {}, 0);
    EXPECT_TRUE(copied.kept.empty());
    for (size_t keepFrom : {size_t{1}, size_t{5}, kKeepFrom}) {
        SCOPED_TRACE(keepFrom);
        const CleanOutput kept = clean(in, {}, keepFrom);
        EXPECT_EQ(kept.err.text(), copied.err.text());
        EXPECT_EQ(kept.found, copied.found);
        EXPECT_EQ(joined(kept, in), copied.bytes);
        EXPECT_EQ(cleanedSize(kept), copied.bytes.size());
        for (const KeptStretch& k : kept.kept) {
            EXPECT_GE(k.size, keepFrom);
            EXPECT_LE(k.from + k.size, in.size());
        }
    }
}

}  // namespace brisdal::clean::fixture
