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
// buffer. Appending up to that many bytes then never reallocates.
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

}  // namespace brisdal::clean
