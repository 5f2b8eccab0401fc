// The allocator hook (counted_allocator.h replaces malloc and its family). Only a gauge's own code in the routines that run every cycle
// (update, generate, draw, the version-800 gauge callback) and in mouse callbacks counts:
// loading, starting and killing may allocate (sounds, shared memory). Under AddressSanitizer
// the sanitizer owns the allocator, so allocations are not watched there (the default build
// watches them).
#include <cstring>

#include "allocations.h"
#include "call_site.h"
#include "counted_allocator.h"

namespace bench::check {

GaugeAllocations gauge_allocations;

bool allocations_watched() { return counted_allocator::active; }

#if !defined(__SANITIZE_ADDRESS__)

namespace {

bool per_cycle(const char* routine) {
    for (const char* name : {"update_routine", "generate_routine", "draw_routine", "gauge callback", "mouse callback"})
        if (std::strcmp(routine, name) == 0) return true;
    return false;
}

}  // namespace

void note() {
    if (!host::in_gauge_code()) return;
    const char* routine = host::call_site.routine.load(std::memory_order_relaxed);
    if (!routine || !per_cycle(routine)) return;
    if (gauge_allocations.count.fetch_add(1, std::memory_order_relaxed) == 0) {
        gauge_allocations.routine.store(routine, std::memory_order_relaxed);
        gauge_allocations.cycle.store(host::call_site.cycle.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}
#endif

}  // namespace bench::check

#if !defined(__SANITIZE_ADDRESS__)
void counted_allocator::note() { bench::check::note(); }
#endif
