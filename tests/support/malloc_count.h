// Counts every malloc-family call of the process, so the allocations of Cairo, pixman,
// fontconfig and the modules count as well as our own. Include it in exactly one source file
// of a program: it replaces malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign
// and free with versions that count and call the C library's own. Under AddressSanitizer the
// sanitizer owns the allocator: nothing is replaced and `active` is false.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace malloc_count {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool active = false;
#else
inline constexpr bool active = true;
#endif

inline std::atomic<bool> counting{true};
inline std::atomic<long> allocations{0};

inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace malloc_count

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    malloc_count::note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    malloc_count::note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    malloc_count::note();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    malloc_count::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    malloc_count::note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    malloc_count::note();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }
}
#endif
