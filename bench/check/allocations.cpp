// The allocator hook: malloc and its family are replaced by versions that note the allocation
// and call the C library's own. Only a gauge's own code in the routines that run every cycle
// (update, generate, draw, the version-800 gauge callback) and in mouse callbacks counts:
// loading, starting and killing may allocate (sounds, shared memory). Under AddressSanitizer
// the sanitizer owns the allocator, so allocations are not watched there (the default build
// watches them).
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "allocations.h"
#include "call_site.h"

namespace bench::check {

GaugeAllocations gauge_allocations;

#if defined(__SANITIZE_ADDRESS__)
bool allocations_watched() { return false; }
#else
bool allocations_watched() { return true; }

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
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    bench::check::note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    bench::check::note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    bench::check::note();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    bench::check::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    bench::check::note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    bench::check::note();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }
}
#endif
