#include "clean/bigbuf.h"

#include <algorithm>
#include <bit>

namespace brisdal::clean {

namespace {
thread_local BatchMemory* g_current = nullptr;
}  // namespace

void reserveLarge(Bytes& b, size_t n) {
    if (b.empty()) {
        if (BatchMemory* m = BatchMemory::current()) {
            Bytes kept = m->take(n);
            if (kept.capacity() >= n) {
                b.swap(kept);
                return;
            }
            // Some headroom, so that the next file of about this size fits
            // the same block; pages never written cost no memory.
            n += n / 8;
        }
    }
    b.reserve(b.size() + n);
    adviseHugePages(b.data() + b.size(), n);
}

BatchMemory::BatchMemory() : outer_(g_current) { g_current = this; }

BatchMemory::~BatchMemory() { g_current = outer_; }

BatchMemory* BatchMemory::current() { return g_current; }

void BatchMemory::giveBack(Bytes&& b) {
    if (b.capacity() <= spare_.capacity()) return;
    spare_ = std::move(b);
    spare_.clear();
}

Bytes BatchMemory::take(size_t n) {
    Bytes out;
    if (spare_.capacity() >= n) {
        out.swap(spare_);
        out.clear();
    } else {
        spare_ = Bytes();
    }
    return out;
}

uint8_t* FileBuffer::room(size_t n) {
    if (n > capacity_) {
        // Rounded up, so that a batch of files of about one size grows the
        // block once or twice, not at every slightly larger file. Pages past
        // the file's end are never touched and cost no memory.
        const size_t cap = std::bit_ceil(std::max<size_t>(n, 64 * 1024));
        data_.reset();  // the old block goes first, so two never add up
        capacity_ = size_ = 0;
        data_.reset(new uint8_t[cap]);  // not value-initialised: the read fills it
        capacity_ = cap;
        adviseHugePages(data_.get(), cap);
    }
    size_ = n;
    return data_.get();
}

}  // namespace brisdal::clean
