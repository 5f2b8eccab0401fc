// The tiles the live page gets: the rectangle around what changed, the whole picture for a
// page that has not got the one before, and differences that bring the page's copy to the
// gauge's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <zlib.h>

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

uint32_t count_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

// What the page keeps of a tile: straight RGBA bytes, brought up to date by each message.
struct PagePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    size_t given = 0;  // pixels the last message gave

    void take(const nlohmann::json& message) {
        width = message["width"], height = message["height"];
        if (message["whole"]) rgba.assign(size_t(width) * height * 4, 0);
        given = 0;
        const std::string packed = unbase64(message["pixels"]);
        if (packed.empty()) return;
        const auto& rect = message["rect"];
        const int rect_x = rect["x"], rect_y = rect["y"], rect_width = rect["width"], rect_height = rect["height"];
        std::vector<uint8_t> change(size_t(rect_width) * rect_height * 12 + 64);
        uLongf size = uLongf(change.size());
        ASSERT_EQ(uncompress(change.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())), Z_OK);
        change.resize(size);
        size_t at = 0;
        for (int y = rect_y; y < rect_y + rect_height; ++y)
            for (int x = rect_x; x < rect_x + rect_width;) {
                x += int(count_at(change, at));
                const uint32_t count = count_at(change, at + 4);
                at += 8;
                ASSERT_LE(x + int(count), rect_x + rect_width) << "a row's runs stay in the row";
                std::copy_n(change.begin() + long(at), count * 4, rgba.begin() + long((size_t(y) * width + x) * 4));
                at += count * 4, x += int(count), given += count;
            }
        EXPECT_EQ(at, change.size()) << "nothing after the last row";
    }
    uint32_t rgba_at(int x, int y) const {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
};

TEST(ChangedRect, IsTheBoxAroundEveryChangedPixel) {
    const PixelRect all{0, 0, 20, 10};
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> changed;
        std::optional<PixelRect> rect;
        PixelRect within;
    } cases[] = {
        {"nothing", {}, std::nullopt, all},
        {"one pixel", {{5, 3}}, PixelRect{5, 3, 1, 1}, all},
        {"corners", {{0, 0}, {19, 9}}, PixelRect{0, 0, 20, 10}, all},
        {"the other corners", {{19, 0}, {0, 9}}, PixelRect{0, 0, 20, 10}, all},
        {"apart in rows and columns", {{12, 2}, {4, 7}, {8, 5}}, PixelRect{4, 2, 9, 6}, all},
        {"outside the box looked in", {{5, 3}}, std::nullopt, PixelRect{6, 0, 14, 10}},
        {"the box's own corners", {{6, 2}, {19, 9}, {2, 2}}, PixelRect{6, 2, 14, 8}, PixelRect{6, 2, 14, 8}},
    };
    for (const Case& c : cases) {
        Surface before = picture(20, 10), after = picture(20, 10);
        for (auto [x, y] : c.changed) set_pixel(after.get(), x, y, 0xFFFF0000);
        const int stride = cairo_image_surface_get_stride(before.get());
        EXPECT_EQ(serve::changed_rect(cairo_image_surface_get_data(before.get()), cairo_image_surface_get_data(after.get()),
                                      stride, c.within),
                  c.rect)
            << c.what;
    }
}

TEST(Tile, APageGetsTheChangedRectangleOnTopOfWhatItHasElseTheWholePicture) {
    serve::Tile tile;
    uint64_t changes = 0;
    Surface surface = picture(20, 10);
    const PixelRect all{0, 0, 20, 10};
    tile.capture(surface.get(), &tile, ++changes, all);
    uint64_t page = 0, late_page = 0;
    PagePicture shown;
    auto first = tile.message_for(page, "g", 100, 50);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["whole"]);
    EXPECT_EQ((*first)["x"], 100);
    EXPECT_EQ((*first)["rect"]["width"], 20);
    shown.take(*first);
    const uint32_t background = shown.rgba_at(0, 0);
    EXPECT_EQ(background & 0xFF, 0xFFu) << "opaque";
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "nothing new";

    tile.capture(surface.get(), &tile, ++changes, all);
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "the same pixels are no change";
    set_pixel(surface.get(), 1, 1, 0xFFFFFFFF);
    tile.capture(surface.get(), &tile, changes, all);
    EXPECT_FALSE(tile.message_for(page, "g", 100, 50)) << "the renderer said the picture is the same";
    set_pixel(surface.get(), 1, 1, pixel(picture(20, 10).get(), 1, 1));

    // Half-transparent pixels (straight RGBA on the page) as well as opaque ones come out
    // exactly; only the pixels that changed are sent, looked for where the renderer drew.
    set_pixel(surface.get(), 3, 4, 0x80402010);
    set_pixel(surface.get(), 6, 5, 0xFF00FF00);
    tile.capture(surface.get(), &tile, ++changes, PixelRect{2, 3, 6, 4});
    const auto changed = tile.message_for(page, "g", 100, 50);
    ASSERT_TRUE(changed);
    EXPECT_FALSE((*changed)["whole"]);
    EXPECT_EQ((*changed)["x"], 100);
    EXPECT_EQ((*changed)["rect"], (nlohmann::json{{"x", 3}, {"y", 4}, {"width", 4}, {"height", 2}}));
    shown.take(*changed);
    EXPECT_EQ(shown.given, 2u);
    EXPECT_EQ(shown.rgba_at(3, 4), 0x80402080u);
    EXPECT_EQ(shown.rgba_at(6, 5), 0x00FF00FFu);
    EXPECT_EQ(shown.rgba_at(4, 4), background);
    EXPECT_EQ(shown.rgba_at(2, 4), background);

    // Two changes since the last look: the renderer's box of the last one is not enough.
    // A page that missed the picture before gets it whole, the same as the page that
    // followed every change has.
    set_pixel(surface.get(), 0, 0, 0xFF0000FF);
    changes += 2;
    tile.capture(surface.get(), &tile, changes, PixelRect{15, 5, 2, 2});
    const auto caught_up = tile.message_for(late_page, "g", 100, 50);
    ASSERT_TRUE(caught_up);
    EXPECT_TRUE((*caught_up)["whole"]);
    PagePicture late;
    late.take(*caught_up);
    const auto followed = tile.message_for(page, "g", 100, 50);
    ASSERT_TRUE(followed);
    EXPECT_FALSE((*followed)["whole"]);
    shown.take(*followed);
    EXPECT_EQ(late.rgba_at(0, 0), 0x0000FFFFu);
    EXPECT_EQ(late.rgba_at(3, 4), 0x80402080u);
    EXPECT_EQ(late.rgba, shown.rgba);
}

TEST(Tile, AGaugeGoneAndBackIsSentWhole) {
    serve::Tile tile;
    Surface small = picture(20, 10);
    tile.capture(small.get(), &small, 1, {0, 0, 20, 10});
    uint64_t page = 0;
    tile.message_for(page, "g", 0, 0);
    // A reloaded gauge: another one, whose renderer count is the same as the old one's.
    Surface reloaded = picture(20, 10);
    set_pixel(reloaded.get(), 2, 2, 0xFFFFFFFF);
    tile.capture(reloaded.get(), &reloaded, 1, {0, 0, 20, 10});
    EXPECT_TRUE(tile.message_for(page, "g", 0, 0));
    tile.capture(nullptr, nullptr, 0);
    const auto gone = tile.message_for(page, "g", 0, 0);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["pixels"], "");
    EXPECT_EQ((*gone)["width"], 0);
    tile.capture(nullptr, nullptr, 0);
    EXPECT_FALSE(tile.message_for(page, "g", 0, 0)) << "still gone is no news";
    Surface larger = picture(30, 10);
    tile.capture(larger.get(), &larger, 1, {0, 0, 30, 10});
    const auto back = tile.message_for(page, "g", 0, 0);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["whole"]);
    EXPECT_EQ((*back)["width"], 30);
    PagePicture shown;
    shown.take(*back);
    EXPECT_EQ(shown.rgba.size(), 30u * 10 * 4);
}


// A rebuilt panel's gauge may sit at the old one's address with the old one's count of
// changes, its picture different anywhere: the tile looks at the whole picture, and a page
// that had the one before gets only the pixels that differ.
TEST(Tile, ARebuiltPanelsPictureIsComparedWholeAndSentAsItsDifference) {
    serve::Tile tile;
    Surface surface = picture(20, 10);
    tile.capture(surface.get(), &surface, 7, {0, 0, 20, 10});
    uint64_t page = 0;
    PagePicture shown;
    shown.take(*tile.message_for(page, "g", 0, 0));
    set_pixel(surface.get(), 17, 8, 0xFF00FF00);
    tile.compare_whole_next();
    tile.capture(surface.get(), &surface, 7, {0, 0, 1, 1});
    const auto changed = tile.message_for(page, "g", 0, 0);
    ASSERT_TRUE(changed);
    EXPECT_FALSE((*changed)["whole"]);
    shown.take(*changed);
    EXPECT_EQ(shown.given, 1u);
    EXPECT_EQ(shown.rgba_at(17, 8), 0x00FF00FFu);
    // The same picture again after another rebuild is no news.
    tile.compare_whole_next();
    tile.capture(surface.get(), &surface, 7, {0, 0, 1, 1});
    EXPECT_FALSE(tile.message_for(page, "g", 0, 0));
}

}  // namespace
