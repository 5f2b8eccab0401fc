// Drawing a warm frame allocates nothing. Every malloc-family call of the process is counted
// (this test binary replaces them), so Cairo's, pixman's and fontconfig's allocations count
// as well as the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "render.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define COUNTING_ALLOCATIONS 0
#else
#define COUNTING_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
[[maybe_unused]] void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if COUNTING_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    note();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    note();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }
}
#endif

namespace {

TEST(WarmFrame, DrawingAllocatesNothing) {
    if (!COUNTING_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator";
    // Between them: statics, needles, icons, sliders, the moving image, the sprite, strings.
    for (const char* name : {"lubelevel", "traffic", "flowsum", "adimain", "powerlevers", "gearlights", "alertlamp"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(test_support::module_file(name))) continue;
        test_support::PanelWithGauge panel(name);
        host::Renderer renderer(panel.panel);
        panel.set(0x87, 28);
        panel.set(0x12F, 187.06);
        panel.cycle(3);  // warm: every element prepared, the readout's digits drawn once

        allocations = 0;
        counting = true;
        for (int frame = 0; frame < 20; ++frame) renderer.draw(panel.gauge);
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
    }
}

}  // namespace
