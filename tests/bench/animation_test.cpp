// The animated picture read back with giflib: every frame, its rectangles laid over the
// frames before, shows the panel at half size in its own colours (no colour streaks, lamps
// that light later in their colour), whatever part of the panel changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "animation.h"

namespace {

// Both sizes are even, so the half-size frame is 120 by 60 and each of its pixels covers exactly
// one 2 x 2 block of the panel.
constexpr int panel_width = 240, panel_height = 120;

// Holds the panel as an RGB24 cairo surface that the test paints pixel by pixel, and from which it
// works out each frame's expected half-size picture.
struct Canvas {
    host::SurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, panel_width, panel_height)};
    // Writes straight into the surface's memory; flush before and mark_dirty after keep cairo's
    // view of the pixels in step. The box is not clipped, so it must lie inside the panel.
    void fill(const bench::PanelBox& box, uint32_t rgb) {
        cairo_surface_flush(surface.get());
        auto* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = rgb;
        cairo_surface_mark_dirty(surface.get());
    }
    // What a half-size pixel should look like: the mean of the 2 x 2 it covers.
    uint32_t half(int x, int y) const {
        const auto* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        int sums[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const uint32_t rgb = reinterpret_cast<const uint32_t*>(data + (2 * y + dy) * stride)[2 * x + dx];
                sums[0] += rgb >> 16 & 0xFF, sums[1] += rgb >> 8 & 0xFF, sums[2] += rgb & 0xFF;
            }
        // Adding 2 before dividing rounds to nearest: reds 0x80, 0x80, 0xF0 and 0xF0 sum to 736,
        // and (736 + 2) / 4 = 184, or 0xB8.
        return uint32_t((sums[0] + 2) / 4) << 16 | uint32_t((sums[1] + 2) / 4) << 8 | uint32_t((sums[2] + 2) / 4);
    }
};

// The largest difference in any one channel: 0x292E33 against 0x2A2E30 gives max(1, 0, 3) = 3.
int channel_error(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {16, 8, 0}) worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

TEST(Animation, EveryFrameShowsThePanelInItsOwnColours) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("animation_test_" + std::to_string(getpid()) + ".gif");
    Canvas canvas;
    std::vector<std::vector<uint32_t>> expected;  // each frame at half size
    {
        // The braces end the animation's life before giflib opens the file, so whatever its
        // destructor writes is in place by then.
        bench::Animation animation(file, panel_width, panel_height, 3, 18.0);
        const bench::PanelBox whole{0, 0, panel_width, panel_height}, knob{20, 20, 40, 60}, lamp{150, 20, 30, 20};
        canvas.fill(whole, 0x292E33);
        canvas.fill(knob, 0x808080);  // grey, where per-frame palettes put streaks of green
        canvas.fill(lamp, 0x301010);  // a dark lamp
        // A ramp along the bottom 20 rows: column x has red x and green 255 - x, so column 10 is
        // 0x0AF500 and every column has its own colour.
        for (int x = 0; x < panel_width; ++x) canvas.fill({x, 100, 1, 20}, uint32_t(x) << 16 | uint32_t(255 - x) << 8);
        for (int frame = 0; frame < 30; ++frame) {
            std::vector<bench::PanelBox> changed;
            // A needle sweeping across the grey, odd positions included; the lamp lights at 12.
            const bench::PanelBox needle{71 + 3 * frame, 30, 3, 40}, before{68 + 3 * frame, 30, 3, 40};
            if (frame > 0) canvas.fill(before, 0x292E33), changed.push_back(before);
            canvas.fill(needle, 0xF0F0F0), changed.push_back(needle);
            if (frame == 12) canvas.fill(lamp, 0xFFB000), changed.push_back(lamp);
            // Only the changed boxes go with the whole surface; the expected frame below is taken
            // from the same canvas state.
            animation.add(canvas.surface.get(), changed);
            auto& shown = expected.emplace_back(size_t(panel_width / 2) * (panel_height / 2));
            for (int y = 0; y < panel_height / 2; ++y)
                for (int x = 0; x < panel_width / 2; ++x) shown[size_t(y) * (panel_width / 2) + size_t(x)] = canvas.half(x, y);
        }
    }

    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    std::filesystem::remove(file);
    ASSERT_EQ(gif->ImageCount, int(expected.size()));
    EXPECT_EQ(gif->SWidth, panel_width / 2);
    // Starts black and is painted over by each image at its Top and Left, so a frame whose
    // rectangle is small keeps the pixels of the frames before it, as a viewer would show them.
    std::vector<uint32_t> screen(size_t(gif->SWidth) * size_t(gif->SHeight), 0);
    for (int frame = 0; frame < gif->ImageCount; ++frame) {
        const SavedImage& image = gif->SavedImages[frame];
        // A frame's own colour map is used in preference to the file's global one.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        for (int y = 0; y < image.ImageDesc.Height; ++y)
            for (int x = 0; x < image.ImageDesc.Width; ++x) {
                const GifColorType colour = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
                screen[size_t(image.ImageDesc.Top + y) * size_t(gif->SWidth) + size_t(image.ImageDesc.Left + x)] =
                    uint32_t(colour.Red) << 16 | uint32_t(colour.Green) << 8 | colour.Blue;
            }
        int worst = 0;
        for (size_t at = 0; at < screen.size(); ++at) worst = std::max(worst, channel_error(screen[at], expected[frame][at]));
        // Every pixel of the composed screen must be within 12 per channel of the mean of its 2 x
        // 2 block.
        EXPECT_LE(worst, 12) << "frame " << frame;
    }
    DGifCloseFile(gif, &error);
}

}  // namespace
