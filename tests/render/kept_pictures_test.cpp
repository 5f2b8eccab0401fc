// Converted pictures kept for the whole process, as the validator's cases keep them, against
// pictures converted at each load. Its own binary: it loads every gauge, the thrust rating
// panel with its shared word among them, and keeping pictures is the process's for good.
#include <gtest/gtest.h>

#include <cairo.h>

#include <vector>

#include "render.h"
#include "test_support.h"

// With the converted pictures kept for the process (as the validator's cases keep them), every
// gauge draws what it draws with pictures converted per load, bit for bit, its later loads
// included: a kept picture is found by its pixels, never by an id that other artwork uses too.
TEST(GaugePictures, KeptPicturesDrawWhatPicturesConvertedPerLoadDraw) {
    const auto draw_every_gauge = [] {
        std::vector<std::vector<unsigned char>> pictures;
        for (const std::string& name : test_support::gauge_names()) {
            test_support::PanelWithGauge panel(name);
            host::Renderer renderer(panel.panel);
            for (const uint32_t power : {0x87u, 0xAAu, 0x2Bu, 0x2Cu, 0x14Bu}) panel.set(power, 28.0);
            panel.cycle(3);
            cairo_surface_t* surface = renderer.surface(panel.gauge);
            if (!surface) {
                pictures.emplace_back();
                continue;
            }
            cairo_surface_flush(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            pictures.emplace_back(data, data + size_t(cairo_image_surface_get_stride(surface)) *
                                                   size_t(cairo_image_surface_get_height(surface)));
        }
        return pictures;
    };
    const auto per_load = draw_every_gauge();
    host::keep_converted_pictures();
    for (const char* loads : {"first loads, pictures kept", "later loads, from the kept pictures"}) {
        SCOPED_TRACE(loads);
        const auto kept = draw_every_gauge();
        ASSERT_EQ(kept.size(), per_load.size());
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i] == per_load[i]) << test_support::gauge_names()[i];
    }
}
