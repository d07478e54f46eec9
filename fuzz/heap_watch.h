#pragma once
// Memory that grows faster than the input is a finding, not a large run: the
// highest heap use while one input is handled must stay within a few times
// its size. libFuzzer's own limits (scripts/fuzz.sh) only see the process as
// a whole and one allocation at a time; this sees the input.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sanitizer/allocator_interface.h>

namespace brisdal::fuzz {

// Bytes of heap per byte of input: the cleaned copy, the copy a second
// cleaning makes of it, and as much again for tables of positions.
inline constexpr size_t kHeapPerInputByte = 4;
// Bytes of heap whatever the input: one inflated PNG text (1 MiB at most, half
// as much again while its buffer grows), the lower-cased copy the XMP scan
// makes of it, zlib's state, and the small tables every format keeps.
inline constexpr size_t kHeapFixed = 3u << 20;

namespace heap_detail {
// Signed: blocks allocated before the hooks were installed are still freed
// through them. Only differences are ever used.
inline std::atomic<int64_t> live{0};
inline std::atomic<int64_t> peak{0};

inline void onMalloc(const volatile void*, size_t n) {
    const int64_t now = live.fetch_add(int64_t(n), std::memory_order_relaxed) + int64_t(n);
    int64_t p = peak.load(std::memory_order_relaxed);
    while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
    }
}
inline void onFree(const volatile void* ptr) {
    if (ptr)
        live.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))),
                       std::memory_order_relaxed);
}
inline bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return true;
}();
}  // namespace heap_detail

// Watches the heap from construction to destruction; aborts (so that
// libFuzzer keeps the input) when its peak rose by more than the limit.
class HeapWatch {
public:
    explicit HeapWatch(size_t inputSize)
        : limit_(int64_t(kHeapPerInputByte * inputSize + kHeapFixed)), base_(heap_detail::live.load()) {
        heap_detail::peak.store(base_);
    }
    ~HeapWatch() {
        const int64_t rise = heap_detail::peak.load() - base_;
        if (rise > limit_) {
            std::fprintf(stderr, "heap rose by %lld bytes for this input; the limit is %lld\n", (long long)rise,
                         (long long)limit_);
            std::abort();
        }
    }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

private:
    int64_t limit_;
    int64_t base_;
};

}  // namespace brisdal::fuzz
