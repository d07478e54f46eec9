// Memory reused across the files of a batch: a copy is written into the
// pages of the one before, and nothing of the earlier file may show through.
#include "pipeline/batch_memory.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/process.h"

namespace fs = std::filesystem;
using namespace brisdal;
using namespace brisdal::clean;
using namespace std::string_literals;

namespace {

// What a cleaner does with the room it is handed.
Bytes reserved(Bytes room, size_t n) {
    reserveLarge(room, n);
    return room;
}

}  // namespace

TEST(BatchMemory, CopiesReuseTheLargestBlockAndStartEmpty) {
    BatchMemory mem;
    Bytes first = reserved({}, 1 << 20);
    first.assign(1 << 20, 0xAB);
    const uint8_t* block = first.data();
    mem.giveBack(std::move(first));

    Bytes smaller = reserved(mem.take(), 1000);
    EXPECT_EQ(smaller.data(), block);
    EXPECT_TRUE(smaller.empty());
    EXPECT_GE(smaller.capacity(), size_t(1) << 20);
    mem.giveBack(std::move(smaller));

    // A smaller copy given back does not push out the larger block.
    Bytes tiny;
    tiny.reserve(10);
    mem.giveBack(std::move(tiny));
    EXPECT_EQ(reserved(mem.take(), 4096).data(), block);

    // Too small for the need: the block handed in goes, and nothing is kept
    // beside the new one.
    mem.giveBack(Bytes(16));
    Bytes bigger = reserved(mem.take(), 4 << 20);
    EXPECT_GE(bigger.capacity(), size_t(4) << 20);
    EXPECT_EQ(mem.take().capacity(), 0u);
}

// A cleaner owes its output memory to nothing but its arguments: the same
// file cleaned with no room, with a used block too small and with one large
// enough gives the same bytes, and nothing of the earlier contents shows.
TEST(BatchMemory, RoomHandedToACleanerNeverShowsThrough) {
    const std::string file = "\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00scan\xFF\xD9"s;
    const CleanOutput plain = cleanJPEG(viewOf(file));
    ASSERT_TRUE(plain.err.ok());
    for (size_t used : {size_t(3), size_t(1) << 16}) {
        Bytes room(used, 0xEE);
        const CleanOutput o = cleanJPEG(viewOf(file), std::move(room));
        EXPECT_EQ(o.bytes, plain.bytes) << used;
    }
}

namespace {

std::string seg(char marker, const std::string& payload) {
    const size_t n = payload.size() + 2;
    return "\xFF"s + marker + char(n >> 8) + char(n & 0xFF) + payload;
}

// A JPEG with XMP and a comment to drop and `scan` bytes of entropy-coded
// data filled with `fill`.
std::string jpeg(size_t scan, char fill) {
    return "\xFF\xD8"s + seg('\xE1', "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s) + seg('\xFE', "Urlaub am Rhein") +
           seg('\xDB', "\x00qtable"s) + seg('\xC0', "\x08\x00\x02\x00\x02\x01\x01\x11\x00"s) +
           seg('\xDA', "\x01\x01\x00\x00\x3F\x00"s) + std::string(scan, fill) + "\xFF\xD9";
}

}  // namespace

TEST(BatchMemory, EachCopyInABatchEqualsTheFileCleanedAlone) {
    const fs::path root = fs::temp_directory_path() / ("brisdal-batch-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Name order is processing order: large, small, then larger than both.
    const std::pair<const char*, std::string> files[] = {
        {"a.jpg", jpeg(3 << 20, 'a')},
        {"b.jpg", jpeg(100, 'b')},
        {"c.jpg", jpeg(5 << 20, 'c')},
        {"d.jpg", jpeg(1 << 20, 'd')},
    };
    for (const auto& [name, data] : files) std::ofstream(root / name, std::ios::binary) << data;

    auto rs = ProcessPaths({root.string()}, false, false);
    ASSERT_EQ(rs.size(), std::size(files));
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        CleanOutput alone = cleanBytes(name, viewOf(data));
        ASSERT_TRUE(alone.err.ok());
        const fs::path out = root / (fs::path(name).stem().string() + "_clean.jpg");
        std::ifstream f(out, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(got.size(), alone.bytes.size());
        EXPECT_TRUE(got == std::string(alone.bytes.begin(), alone.bytes.end()));
    }
    fs::remove_all(root);
}

TEST(FlightBudget, SlotsShareTheCapAndAFileTooLargeForItRunsAlone) {
    FlightBudget b(3, 100);
    EXPECT_TRUE(b.allows(0, 500)) << "nothing else held: any size";
    b.charge(0, 60);
    EXPECT_TRUE(b.allows(1, 40));
    EXPECT_FALSE(b.allows(1, 41));
    b.charge(1, 40);
    EXPECT_TRUE(b.allows(0, 60)) << "a slot's own charge is replaced, not added";
    EXPECT_FALSE(b.allows(2, 1));
    EXPECT_FALSE(b.allows(2, 500));
    b.charge(0, 0);
    b.charge(1, 0);
    EXPECT_TRUE(b.allows(2, 500));
    EXPECT_EQ(b.total(), 0u);
}

TEST(BatchMemory, HeldCountsWhatFilesFilledAndTheKeptCopy) {
    BatchMemory mem;
    EXPECT_EQ(mem.held(), 0u);
    EXPECT_EQ(mem.heldWith(800), 800u + 900u) << "the file and a copy with an eighth of headroom";
    mem.input().room(1000);
    mem.input().room(10);  // a smaller file keeps the pages the larger one filled
    Bytes copy;
    copy.reserve(4000);
    mem.giveBack(std::move(copy));
    EXPECT_EQ(mem.held(), 1000u + 4000u);
    EXPECT_EQ(mem.heldWith(2000), 2000u + 4000u);
}
