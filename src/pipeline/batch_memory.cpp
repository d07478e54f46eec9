#include "pipeline/batch_memory.h"

#include <algorithm>
#include <bit>

namespace brisdal::clean {

void BatchMemory::giveBack(Bytes&& b) {
    if (b.capacity() <= spare_.capacity()) return;
    spare_ = std::move(b);
    spare_.clear();
}

uint64_t BatchMemory::heldWith(size_t n) const {
    return uint64_t{std::max(input_.touched(), n)} + std::max<uint64_t>(spare_.capacity(), uint64_t{n} + n / 8);
}

Bytes BatchMemory::take() {
    Bytes out;
    out.swap(spare_);
    out.clear();
    return out;
}

uint8_t* FileBuffer::room(size_t n) {
    if (n > capacity_) {
        // Rounded up, so that a batch of files of about one size grows the
        // block once or twice, not at every slightly larger file. Pages past
        // the file's end are never touched and cost no memory.
        const size_t cap = std::bit_ceil(std::max<size_t>(n, 64 * 1024));
        data_.reset();  // the old block goes first, so two never add up
        capacity_ = size_ = touched_ = 0;
        data_.reset(new uint8_t[cap]);  // not value-initialised: the read fills it
        capacity_ = cap;
    }
    size_ = n;
    mapped_ = std::min(touched_, n);
    touched_ = std::max(touched_, n);
    return data_.get();
}

bool FlightBudget::allows(size_t slot, uint64_t charge) const {
    const uint64_t others = total_ - charged_[slot];
    return others == 0 || others + charge <= cap_;
}

void FlightBudget::charge(size_t slot, uint64_t bytes) {
    total_ = total_ - charged_[slot] + bytes;
    charged_[slot] = bytes;
}

}  // namespace brisdal::clean
