#include "clean/bigbuf.h"

namespace brisdal::clean {

void reserveLarge(Bytes& b, size_t n) {
    b.reserve(b.size() + n);
    adviseHugePages(b.data() + b.size(), n);
}

uint8_t* FileBuffer::room(size_t n) {
    if (n > capacity_) {
        data_.reset();  // the old block goes first, so two never add up
        capacity_ = size_ = 0;
        data_.reset(new uint8_t[n]);  // not value-initialised: the read fills it
        capacity_ = n;
        adviseHugePages(data_.get(), n);
    }
    size_ = n;
    return data_.get();
}

}  // namespace brisdal::clean
