// Drawing a warm frame allocates nothing, with the inputs changing between frames and the
// readout's text with them. Every malloc-family call of the process is counted (this test
// binary replaces them), so Cairo's, pixman's and fontconfig's allocations count as well as
// the host's; only the drawing is counted, not the cycle that brings the new values.
#include <gtest/gtest.h>

#include <cstring>

#include "file_mapping.h"
#include "malloc_count.h"
#include "reference.h"
#include "render.h"
#include "test_support.h"

namespace {

// What a string shows after its gauge has written it: texts of every length up to the
// buffer's, bytes a face has no glyph for, and one without a terminator.
void overwrite_strings(host::Gauge& gauge, int frame) {
    static const char* const texts[] = {"1", "", "\x81\x9F\xFF", "W W W", "0.5-", "\xA0\xB5\xE9"};
    for (const auto& node : gauge.elements()) {
        if (node->kind() != kind_string || node->text.empty()) continue;
        const size_t room = node->text.size();
        std::memset(node->text.data(), 0, room);
        if (frame % 7 == 6) {
            std::memset(node->text.data(), '8', room);  // no terminator anywhere
        } else {
            const char* text = texts[frame % std::size(texts)];
            std::memcpy(node->text.data(), text, std::min(std::strlen(text), room - 1));
        }
    }
}

// The shared words the gauges make if absent go again with the test.
struct SharedWordsLeftAsFound {
    std::vector<std::string> absent;
    SharedWordsLeftAsFound() {
        for (const bench::GaugeReference& reference : bench::gauge_references())
            if (reference.shared && !observe::read_shared_word(reference.shared)) absent.push_back(reference.shared);
    }
    ~SharedWordsLeftAsFound() {
        for (const std::string& name : absent) observe::remove_shared_memory(name);
    }
};

TEST(WarmFrame, DrawingAllocatesNothing) {
    if (!malloc_count::active) GTEST_SKIP() << "the sanitizer owns the allocator";
    const SharedWordsLeftAsFound shared;
    // Every gauge: between them statics, needles, icons, sliders, the moving image, the
    // sprite and strings.
    for (const std::string& name : test_support::gauge_names()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(test_support::module_file(name))) << name << " is not built";
        test_support::PanelWithGauge panel(name);
        host::Renderer renderer(panel.panel);
        panel.set(0x87, 28);
        panel.set(0x12F, 187.06);
        panel.cycle(3);
        renderer.draw(panel.gauge);  // warm: every element prepared

        long allocations = 0;
        for (int frame = 0; frame < 40; ++frame) {
            // New values: the fuel readout's digits change every frame, pitch, bank and the
            // oil quantity move the needles, the sphere and the pointers.
            malloc_count::counting = false;
            panel.set(0x12F, 187.06 + 1371.3 * frame);
            panel.set(0x4D, 0.01 * frame);
            panel.set(0x4E, -0.02 * frame);
            panel.set(0x88, 10.0 * frame);
            panel.cycle();
            if (frame >= 20) overwrite_strings(panel.gauge, frame);
            malloc_count::counting = true;

            const long before = malloc_count::allocations.load();
            renderer.draw(panel.gauge);
            allocations += malloc_count::allocations.load() - before;
        }
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace
