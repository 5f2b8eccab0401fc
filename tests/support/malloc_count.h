// Counts every malloc-family call of the process (counted_allocator.h), so the allocations
// of Cairo, pixman, fontconfig and the modules count as well as our own. Include it in exactly
// one source file of a program. Under AddressSanitizer the sanitizer owns the allocator:
// nothing is counted and `active` is false.
#pragma once

#include <atomic>

#include "counted_allocator.h"

namespace malloc_count {

inline constexpr bool active = counted_allocator::active;

inline std::atomic<bool> counting{true};
inline std::atomic<long> allocations{0};

inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace malloc_count

#if !defined(__SANITIZE_ADDRESS__)
void counted_allocator::note() { malloc_count::note(); }
#endif
