// Heap allocations made by a gauge's own code in its update cycle or a mouse callback: the
// allocator hook (allocations.cpp, linked into panelbench) counts them by the host's call site.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench::check {

struct GaugeAllocations {
    std::atomic<uint64_t> count{0};
    std::atomic<const char*> routine{nullptr};  // where the first one was made
    std::atomic<uint64_t> cycle{0};
};
extern GaugeAllocations gauge_allocations;
// False where allocations are not watched (the sanitizer build).
bool allocations_watched();

}  // namespace bench::check
