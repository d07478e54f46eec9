#pragma once
// Memory for whole files and cleaned copies of them, kept from one file to
// the next of a batch.
//
// A large buffer that is written once from start to end costs less to fill
// than to map: every first touch of a 4 KiB page is a fault into the system,
// and on virtual machines a fault costs as much as copying tens of kilobytes.
// Asking for 2 MiB pages instead made it worse on such machines: with the
// memory full of cached files, each such fault waited for the system to
// gather a free 2 MiB block, and a 250 MB file took three times as long.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"

namespace brisdal::clean {

// The contents of one file at a time, in memory kept from one file to the
// next of a batch: a new file reuses the pages the last one touched, and its
// bytes are not cleared first, because reading the file overwrites them all.
class FileBuffer {
public:
    // Room for exactly n bytes; the previous contents are gone.
    uint8_t* room(size_t n);
    ByteView view() const { return ByteView(data_.get(), size_); }
    // The bytes of the block that hold memory: the most any file filled.
    size_t touched() const { return touched_; }
    // How much of the room last given had memory already: the rest is fresh.
    size_t mapped() const { return mapped_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    size_t touched_ = 0;
    size_t mapped_ = 0;
};

// Memory kept for the length of one batch: the buffer files are read into,
// and the block of the previous file's cleaned copy, which the pipeline hands
// to the next cleaner as its `room`. Writing a copy into memory touched before
// is the difference between a batch costing about as much as copying its files
// and costing a third more: fresh pages are faulted in one by one, and on
// virtual machines the system's copy out of them is slow as well.
//
// Only the largest copy is kept, so the batch's peak stays one file read plus
// one copy; everything is freed when the batch ends.
class BatchMemory {
public:
    FileBuffer& input() { return input_; }
    // Takes a cleaned copy back once it is saved (or not needed).
    void giveBack(Bytes&& b);
    // The kept block, emptied (or nothing), for the next cleaner.
    Bytes take();

    // The memory kept now, and the most it holds while a file of n bytes is
    // read and cleaned (a cleaned copy is never larger than its file, and the
    // cleaners reserve at most an eighth more).
    uint64_t held() const { return uint64_t{input_.touched()} + spare_.capacity(); }
    uint64_t heldWith(size_t n) const;

private:
    FileBuffer input_;
    Bytes spare_;
};

}  // namespace brisdal::clean

namespace brisdal::clean {

// The memory the files a batch has in flight hold together. Every slot that
// works on files is charged what it holds, kept between files as well; a slot
// may raise its charge while all charges stay within the cap, or when no
// other slot holds anything, so a file too large for the cap is worked on
// alone. The peak is thus the cap or one file with its copy, whichever is
// more. The batch calls it under its own lock.
class FlightBudget {
public:
    FlightBudget(size_t slots, uint64_t cap) : charged_(slots, 0), cap_(cap) {}
    bool allows(size_t slot, uint64_t charge) const;
    void charge(size_t slot, uint64_t bytes);
    uint64_t charged(size_t slot) const { return charged_[slot]; }
    uint64_t total() const { return total_; }

private:
    std::vector<uint64_t> charged_;
    uint64_t cap_;
    uint64_t total_ = 0;
};

}  // namespace brisdal::clean
