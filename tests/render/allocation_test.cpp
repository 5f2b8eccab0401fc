// Drawing a warm frame allocates nothing. Every malloc-family call of the process is counted
// (this test binary replaces them), so Cairo's, pixman's and fontconfig's allocations count
// as well as the host's.
#include <gtest/gtest.h>

#include "malloc_count.h"
#include "render.h"
#include "test_support.h"

namespace {

TEST(WarmFrame, DrawingAllocatesNothing) {
    if (!malloc_count::active) GTEST_SKIP() << "the sanitizer owns the allocator";
    // Between them: statics, needles, icons, sliders, the moving image, the sprite, strings.
    for (const char* name : {"lubelevel", "traffic", "flowsum", "adimain", "powerlevers", "gearlights", "alertlamp"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(test_support::module_file(name))) continue;
        test_support::PanelWithGauge panel(name);
        host::Renderer renderer(panel.panel);
        panel.set(0x87, 28);
        panel.set(0x12F, 187.06);
        panel.cycle(3);  // warm: every element prepared, the readout's digits drawn once

        malloc_count::allocations = 0;
        for (int frame = 0; frame < 20; ++frame) renderer.draw(panel.gauge);
        EXPECT_EQ(malloc_count::allocations.load(), 0);
    }
}

}  // namespace
