// The malloc family replaced by versions that call `counted_allocator::note()` and then the C
// library's own, so that a program can count every allocation of the process: Cairo's,
// pixman's, fontconfig's and the modules' as well as its own. Include it in exactly one source
// file of a program, which defines `note()`. Under AddressSanitizer the sanitizer owns the
// allocator and nothing is replaced.
#pragma once

#include <cerrno>
#include <cstddef>

namespace counted_allocator {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool active = false;
#else
inline constexpr bool active = true;
#endif

// Called on every allocation, on the allocating thread, before the memory is taken: it may
// not allocate.
void note();

}  // namespace counted_allocator

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    counted_allocator::note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    counted_allocator::note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    counted_allocator::note();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    counted_allocator::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    counted_allocator::note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    counted_allocator::note();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }
}
#endif
