// Pixel probes on rendered surfaces: a transparent canvas, the footprint of what was drawn on
// it, a needle's tip, and synthetic element trees and bitmaps.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host.h"
#include "render.h"

namespace probes {

struct Point {
    double x = 0, y = 0;
};

// A transparent ARGB32 surface to draw on.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel as 0xAARRGGBB (premultiplied, as Cairo keeps it); 0 outside the canvas.
    uint32_t pixel(int x, int y) const;
    uint32_t rgb(int x, int y) const { return pixel(x, y) & 0x00FFFFFF; }
    bool opaque(int x, int y) const { return (pixel(x, y) >> 24) >= 0x80; }
    // Every pixel at least half opaque.
    std::vector<Point> footprint() const;
    void clear();

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// The tip of a needle drawn alone: the mean of its footprint's pixels lying within 2.5
// pixels of the farthest distance from the pivot.
Point needle_tip(const std::vector<Point>& footprint, Point pivot);

// Distance of `p` from the ray that starts at `from` and passes through `to`; infinite when
// `p` lies behind `from`.
double off_ray(Point p, Point from, Point to);

// Smallest box holding the footprint.
struct Box {
    double left = 0, top = 0, right = -1, bottom = -1;
};
Box bounds(const std::vector<Point>& footprint);

// An 8-bit bitmap whose pixel (x, y) has the colour colour_at(x, y) (0x00RRGGBB).
host::Bitmap make_bitmap(uint32_t id, int width, int height, const std::function<uint32_t(int, int)>& colour_at);
inline host::Bitmap solid(uint32_t id, int width, int height, uint32_t rgb) {
    return make_bitmap(id, width, height, [rgb](int, int) { return rgb; });
}

// The element of `kind` showing bitmap `bitmap_id` in a loaded gauge; throws when it has none.
host::ElementNode& find(host::Gauge& gauge, uint32_t kind, uint32_t bitmap_id);

// A hand-built element tree as the host keeps it after install_elements.
struct Tree {
    std::vector<std::unique_ptr<host::ElementNode>> nodes;
    host::ElementNode& add(ElementHeader& element, host::ElementNode* parent = nullptr);
};

}  // namespace probes

// Fails a test whose gauge module is not built (in a test that includes test_support.h): the
// tests depend on every module, so a missing one is a broken build, never a reason to skip.
#define REQUIRE_MODULE(name) \
    ASSERT_TRUE(std::filesystem::exists(test_support::module_file(name))) << "module " << name << " is not built"
