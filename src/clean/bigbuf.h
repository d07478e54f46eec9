#pragma once
// Memory for whole files and cleaned copies of them.
//
// A large buffer that is written once from start to end costs less to fill
// than to map: every first touch of a 4 KiB page is a fault into the system,
// and on virtual machines a fault costs as much as copying tens of kilobytes.
// Where the system can back a buffer with 2 MiB pages, these helpers ask for
// them; elsewhere they only allocate.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bytes.h"

namespace brisdal::clean {

// Asks the system to back the whole 2 MiB blocks inside [p, p + n) with huge
// pages. A refusal, or a system without them, leaves the small pages.
void adviseHugePages(void* p, size_t n);

// Room for n more bytes in `b` (normally empty), with huge pages for a large
// buffer. Appending up to that many bytes then never reallocates. While a
// BatchMemory is active on this thread, an empty `b` starts from the memory
// the previous file's copy gave back.
void reserveLarge(Bytes& b, size_t n);

// The contents of one file at a time, in memory kept from one file to the
// next of a batch: a new file reuses the pages the last one touched, and its
// bytes are not cleared first, because reading the file overwrites them all.
class FileBuffer {
public:
    // Room for exactly n bytes; the previous contents are gone.
    uint8_t* room(size_t n);
    ByteView view() const { return ByteView(data_.get(), size_); }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// Memory kept for the length of one batch on one thread: the buffer files
// are read into, and the cleaned copy of the previous file, whose pages the
// next copy is written into. Writing a copy into memory touched before is
// the difference between a batch costing about as much as copying its files
// and costing a third more: fresh pages are faulted in one by one, and on
// virtual machines the system's copy out of them is slow as well.
//
// Only the largest copy is kept, so the batch's peak stays one file read
// plus one copy; everything is freed when the batch ends.
class BatchMemory {
public:
    BatchMemory();
    ~BatchMemory();
    BatchMemory(const BatchMemory&) = delete;
    BatchMemory& operator=(const BatchMemory&) = delete;

    FileBuffer& input() { return input_; }
    // Takes a cleaned copy back once it is saved (or not needed).
    void giveBack(Bytes&& b);
    // The kept copy's memory, emptied, when it has room for n bytes; else
    // nothing, and the kept copy is freed first so that two never add up.
    Bytes take(size_t n);
    // The active one of this thread, or null.
    static BatchMemory* current();

private:
    FileBuffer input_;
    Bytes spare_;
    BatchMemory* outer_;
};

}  // namespace brisdal::clean
