#pragma once
// Giving fresh memory its pages before it is written.
//
// Every first write to a 4 KiB page of fresh memory is a fault into the
// system, and on virtual machines a fault costs as much as copying tens of
// kilobytes. A helper thread that maps a large buffer ahead of the read
// filling it takes those faults off the reading thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brisdal::clean {

// Maps the pages of [p, p + n) now, leaving every byte as it is, so that
// writes there take no faults later. Only a speed-up: where the system has
// no way to, the pages are mapped when first written.
void mapPages(uint8_t* p, size_t n);

// The portable way: one write per page that changes nothing, even while
// another thread writes the same bytes (an atomic or with zero).
inline void touchPages(uint8_t* p, size_t n) {
    constexpr size_t kPage = 4096;
    const size_t skip = (kPage - reinterpret_cast<uintptr_t>(p) % kPage) % kPage;
    for (size_t at = skip; at < n; at += kPage) std::atomic_ref<uint8_t>(p[at]).fetch_or(0, std::memory_order_relaxed);
}

}  // namespace brisdal::clean
