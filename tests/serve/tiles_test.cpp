// The tiles the live page gets: the rectangle around what changed, the whole picture for a
// page that has not got the one before, and pictures that decode to the gauge's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tiles.h"

namespace {

using serve::PixelRect;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface picture(int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.3);
    cairo_paint(cr);
    cairo_destroy(cr);
    return surface;
}

// Sets one pixel (premultiplied ARGB, as Cairo keeps it).
void set_pixel(cairo_surface_t* surface, int x, int y, uint32_t argb) {
    cairo_surface_flush(surface);
    unsigned char* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
    std::memcpy(row + size_t(x) * 4, &argb, 4);
    cairo_surface_mark_dirty(surface);
}

uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    uint32_t argb;
    const unsigned char* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
    std::memcpy(&argb, row + size_t(x) * 4, 4);
    return argb;
}

std::string unbase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | uint32_t(digits.find(c));
        if ((count += 6) >= 8) bytes += char(bits >> (count -= 8) & 0xFF);
    }
    return bytes;
}

Surface decode(const std::string& png_base64) {
    struct Reading {
        std::string bytes;
        size_t at = 0;
    } reading{unbase64(png_base64)};
    return Surface(cairo_image_surface_create_from_png_stream(
                       [](void* closure, unsigned char* data, unsigned int length) {
                           auto* r = static_cast<Reading*>(closure);
                           if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
                           std::memcpy(data, r->bytes.data() + r->at, length);
                           r->at += length;
                           return CAIRO_STATUS_SUCCESS;
                       },
                       &reading),
                   &cairo_surface_destroy);
}

TEST(ChangedRect, IsTheBoxAroundEveryChangedPixel) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> changed;
        std::optional<PixelRect> rect;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"one pixel", {{5, 3}}, PixelRect{5, 3, 1, 1}},
        {"corners", {{0, 0}, {19, 9}}, PixelRect{0, 0, 20, 10}},
        {"the other corners", {{19, 0}, {0, 9}}, PixelRect{0, 0, 20, 10}},
        {"apart in rows and columns", {{12, 2}, {4, 7}, {8, 5}}, PixelRect{4, 2, 9, 6}},
    };
    for (const Case& c : cases) {
        Surface before = picture(20, 10), after = picture(20, 10);
        for (auto [x, y] : c.changed) set_pixel(after.get(), x, y, 0xFFFF0000);
        const int stride = cairo_image_surface_get_stride(before.get());
        EXPECT_EQ(serve::changed_rect(cairo_image_surface_get_data(before.get()), cairo_image_surface_get_data(after.get()),
                                      20, 10, stride),
                  c.rect)
            << c.what;
    }
}

TEST(Tile, APageGetsTheChangedRectangleOnTopOfWhatItHasElseTheWholePicture) {
    serve::Tile tile;
    uint64_t changes = 0;
    Surface surface = picture(20, 10);
    tile.capture(surface.get(), &tile, ++changes);
    uint64_t page = 0, late_page = 0;
    auto first = tile.message_for(page, "g", 100, 50);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["whole"]);
    EXPECT_EQ((*first)["x"], 100);
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "nothing new";

    tile.capture(surface.get(), &tile, ++changes);
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "the same pixels are no change";
    set_pixel(surface.get(), 1, 1, 0xFFFFFFFF);
    tile.capture(surface.get(), &tile, changes);
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "the renderer said the picture is the same";
    set_pixel(surface.get(), 1, 1, pixel(picture(20, 10).get(), 1, 1));

    // Half-transparent pixels as well as opaque ones come back exactly.
    set_pixel(surface.get(), 3, 4, 0x80402010);
    set_pixel(surface.get(), 6, 5, 0xFF00FF00);
    tile.capture(surface.get(), &tile, ++changes);
    const auto changed = tile.message_for(page, "g", 100, 50);
    ASSERT_TRUE(changed);
    EXPECT_FALSE((*changed)["whole"]);
    EXPECT_EQ((*changed)["x"], 103);
    EXPECT_EQ((*changed)["y"], 54);
    Surface rect = decode((*changed)["png"]);
    ASSERT_EQ(cairo_image_surface_get_width(rect.get()), 4);
    ASSERT_EQ(cairo_image_surface_get_height(rect.get()), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(rect.get(), x, y), pixel(surface.get(), 3 + x, 4 + y)) << x << "," << y;

    // A page that missed the picture before this one gets it whole.
    set_pixel(surface.get(), 0, 0, 0xFF0000FF);
    tile.capture(surface.get(), &tile, ++changes);
    const auto caught_up = tile.message_for(late_page, "g", 100, 50);
    ASSERT_TRUE(caught_up);
    EXPECT_TRUE((*caught_up)["whole"]);
    Surface whole = decode((*caught_up)["png"]);
    ASSERT_EQ(cairo_image_surface_get_width(whole.get()), 20);
    EXPECT_EQ(pixel(whole.get(), 3, 4), 0x80402010u);
    EXPECT_EQ(pixel(whole.get(), 0, 0), 0xFF0000FFu);
}

TEST(Tile, AGaugeGoneAndBackIsSentWhole) {
    serve::Tile tile;
    Surface small = picture(20, 10);
    tile.capture(small.get(), &small, 1);
    uint64_t page = 0;
    tile.message_for(page, "g", 0, 0);
    // A reloaded gauge: another one, whose renderer count is the same as the old one's.
    Surface reloaded = picture(20, 10);
    set_pixel(reloaded.get(), 2, 2, 0xFFFFFFFF);
    tile.capture(reloaded.get(), &reloaded, 1);
    EXPECT_TRUE(tile.message_for(page, "g", 0, 0));
    tile.capture(nullptr, nullptr, 0);
    const auto gone = tile.message_for(page, "g", 0, 0);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["png"], "");
    tile.capture(nullptr, nullptr, 0);
    EXPECT_FALSE(tile.message_for(page, "g", 0, 0)) << "still gone is no news";
    Surface larger = picture(30, 10);
    tile.capture(larger.get(), &larger, 1);
    const auto back = tile.message_for(page, "g", 0, 0);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["whole"]);
    EXPECT_EQ(cairo_image_surface_get_width(decode((*back)["png"]).get()), 30);
}

}  // namespace
