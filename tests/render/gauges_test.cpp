// The gauges' moving parts drawn from their real modules: needles against their tables, the
// fuel pointer, the lever knobs, the attitude sphere with its bank pointer, and the pounds
// readout. Each part is drawn alone on a transparent canvas so that its footprint can be
// found whatever the artwork looks like; where a picture is symmetric or flat, a copy of the
// gauge's bitmaps with a known picture in its place is used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "probes.h"
#include "test_support.h"

namespace {

using probes::Canvas;
using probes::find;
using probes::Point;

// The footprint of one element drawn alone as the gauge would draw it.
std::vector<Point> drawn_alone(const host::Gauge& gauge, const host::ElementNode& node,
                               const host::BitmapSet& bitmaps) {
    Canvas canvas(gauge.width(), gauge.height());
    host::TreePainter painter;
    painter.paint_element(canvas.cr(), node, bitmaps, gauge.version());
    return canvas.footprint();
}

Point pivot_of(const host::ElementNode& node) {
    return {double(node.element->position_x), double(node.element->position_y)};
}

// A point in the direction halfway (by angle, the shorter way) between two table points.
Point halfway(Point pivot, const NonlinearityPoint& a, const NonlinearityPoint& b) {
    const double ax = a.x - pivot.x, ay = a.y - pivot.y, bx = b.x - pivot.x, by = b.y - pivot.y;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    return {pivot.x + ax / la + bx / lb, pivot.y + ay / la + by / lb};
}

// At every table value the tip lies on the line from the pivot toward that value's point; at
// each value halfway between neighbours it lies halfway between their directions.
void expect_needle_follows_its_table(host::Gauge& gauge, host::ElementNode& node) {
    const auto& needle = reinterpret_cast<const ElementNeedle&>(*node.element);
    const Point pivot = pivot_of(node);
    for (uint32_t i = 0; i < needle.point_count; ++i) {
        const NonlinearityPoint& point = needle.points[i];
        node.values[0] = point.value;
        const Point tip = probes::needle_tip(drawn_alone(gauge, node, gauge.bitmaps()), pivot);
        EXPECT_LE(probes::off_ray(tip, pivot, {double(point.x), double(point.y)}), 2.0)
            << "value " << point.value << ": tip at (" << tip.x << ", " << tip.y << ")";
        if (i + 1 == needle.point_count) break;
        const NonlinearityPoint& next = needle.points[i + 1];
        node.values[0] = (point.value + next.value) / 2;
        const Point between = probes::needle_tip(drawn_alone(gauge, node, gauge.bitmaps()), pivot);
        EXPECT_LE(probes::off_ray(between, pivot, halfway(pivot, point, next)), 2.0)
            << "value " << node.values[0] << ": tip at (" << between.x << ", " << between.y << ")";
    }
}

TEST(GaugePictures, OilNeedlesPointAtTheirTablePoints) {
    REQUIRE_MODULE("lubelevel");
    test_support::PanelWithGauge oil("lubelevel");
    oil.cycle();
    expect_needle_follows_its_table(oil.gauge, find(oil.gauge, kind_needle, 0x2000));
    expect_needle_follows_its_table(oil.gauge, find(oil.gauge, kind_needle, 0x2100));
}

// The oil dial chains its unlit needle above the lit one and hides one of them; the one
// that shows must be drawn even though it hangs under the other (or under the hidden lit dial).
TEST(GaugePictures, OilDialDrawsTheNeedleItShows) {
    REQUIRE_MODULE("lubelevel");
    for (const bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "lit" : "unlit");
        test_support::PanelWithGauge oil("lubelevel");
        host::Renderer renderer(oil.panel);
        oil.set(0x0A, lit ? 1.0 : 0.0);
        oil.set(0x2F1, 28.0);
        oil.set(0x284, 100.0);
        oil.cycle(2);
        cairo_surface_t* picture = renderer.surface(oil.gauge);
        ASSERT_NE(picture, nullptr);
        cairo_surface_flush(picture);
        const auto* pixels = cairo_image_surface_get_data(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        const auto drawn_at = [&](Point p) {
            return reinterpret_cast<const uint32_t*>(pixels + int(p.y) * stride)[int(p.x)] & 0x00FFFFFF;
        };
        host::ElementNode& shown = find(oil.gauge, kind_needle, lit ? 0x2100 : 0x2000);
        ASSERT_FALSE(shown.hidden());
        Canvas alone(oil.gauge.width(), oil.gauge.height());
        host::TreePainter painter;
        painter.paint_element(alone.cr(), shown, oil.gauge.bitmaps(), oil.gauge.version());
        const Point tip = probes::needle_tip(alone.footprint(), pivot_of(shown));
        // A point a little back from the tip, well inside the needle's body.
        const Point pivot = pivot_of(shown);
        const Point body{pivot.x + (tip.x - pivot.x) * 0.8, pivot.y + (tip.y - pivot.y) * 0.8};
        EXPECT_EQ(drawn_at(body), alone.rgb(int(body.x), int(body.y)));
    }
}

TEST(GaugePictures, VerticalSpeedNeedlePointsAtItsTablePoints) {
    REQUIRE_MODULE("traffic");
    test_support::PanelWithGauge traffic("traffic");
    traffic.cycle();
    expect_needle_follows_its_table(traffic.gauge, find(traffic.gauge, kind_needle, 0x2000));
}

TEST(GaugePictures, FuelPointerPointsAtEmptyHalfAndFull) {
    REQUIRE_MODULE("flowsum");
    struct Case {
        double quantity;  // of a capacity of 100, so also the percentage
        Point dial_point;
    };
    for (const Case c : {Case{0, {44, 95}}, Case{50, {99, 44}}, Case{100, {154, 95}}}) {
        SCOPED_TRACE(testing::Message() << "quantity " << c.quantity);
        test_support::PanelWithGauge fuel("flowsum");
        fuel.set(0x87, 28);
        fuel.set(0x122, 100);
        fuel.set(0x12F, c.quantity);
        fuel.cycle(int(c.quantity) + 3);  // the pointer slews one per cent per cycle
        host::ElementNode& pointer = find(fuel.gauge, kind_needle, 0x2000);
        ASSERT_EQ(pointer.values[0], c.quantity);
        // The pointer pivots at its middle; draw only its +x half so its tip is unambiguous.
        host::BitmapSet bitmaps = fuel.gauge.bitmaps();
        const host::Bitmap& original = bitmaps.at(0x2000);
        const int pivot_x = pointer.element->offset_x;
        bitmaps[0x2000] = probes::make_bitmap(0x2000, original.width, original.height,
                                              [&](int x, int) { return x >= pivot_x ? 0xC0C0C0u : 0u; });
        const Point pivot = pivot_of(pointer);
        const Point tip = probes::needle_tip(drawn_alone(fuel.gauge, pointer, bitmaps), pivot);
        EXPECT_LE(probes::off_ray(tip, pivot, c.dial_point), 2.0) << "tip at (" << tip.x << ", " << tip.y << ")";
    }
}

TEST(GaugePictures, LeverKnobsRise145PixelsAtFullLever) {
    REQUIRE_MODULE("powerlevers");
    const auto knob_bottoms = [](double lever) {
        test_support::PanelWithGauge levers("powerlevers");
        levers.set(0x80, lever);
        levers.set(0xA3, lever);
        levers.cycle();
        std::pair<double, double> bottoms;
        bottoms.first = probes::bounds(drawn_alone(levers.gauge, find(levers.gauge, kind_slider, 0x2000), levers.gauge.bitmaps())).bottom;
        bottoms.second = probes::bounds(drawn_alone(levers.gauge, find(levers.gauge, kind_slider, 0x3000), levers.gauge.bitmaps())).bottom;
        return bottoms;
    };
    const auto idle = knob_bottoms(0), full = knob_bottoms(16383);
    EXPECT_NEAR(idle.first - full.first, 145, 1) << "left knob";
    EXPECT_NEAR(idle.second - full.second, 145, 1) << "right knob";
}

// Draws the sphere with a known picture (sky over ground, horizon at the middle row, as the
// artwork has it) behind an all-window mask.
class Sphere {
public:
    Sphere(double pitch, double bank) : adi_("adimain") {
        adi_.set(0x87, 28);
        adi_.set(0xAA, 28);
        adi_.set(0x4E, pitch);
        adi_.set(0x50, bank);
        adi_.set(0x4F, bank);
        adi_.cycle();
        host::BitmapSet bitmaps = adi_.gauge.bitmaps();
        bitmaps[0x2000] = probes::make_bitmap(0x2000, 256, 256, [](int, int y) { return y < 128 ? sky : ground; });
        bitmaps[0x2003] = probes::solid(0x2003, 256, 256, 0x010101);
        host::TreePainter painter;
        painter.paint_element(canvas_.cr(), find(adi_.gauge, kind_sprite, 0x2000), bitmaps, adi_.gauge.version());
    }
    // The first ground row of a column.
    int horizon(int x) const {
        for (int y = 0; y < canvas_.height(); ++y)
            if (canvas_.opaque(x, y) && ((canvas_.rgb(x, y) >> 16) & 0xFF) > 0x58) return y;
        return -1;
    }
    // Direction of the bank pointer from its pivot, in degrees clockwise from up.
    double bank_pointer() {
        host::ElementNode& pointer = find(adi_.gauge, kind_needle, 0x1200);
        const std::vector<Point> footprint = drawn_alone(adi_.gauge, pointer, adi_.gauge.bitmaps());
        Point centre;
        for (Point p : footprint) centre = {centre.x + p.x / footprint.size(), centre.y + p.y / footprint.size()};
        const Point pivot = pivot_of(pointer);
        return std::atan2(centre.x - pivot.x, pivot.y - centre.y) * 180 / std::acos(-1.0);
    }
    host::ElementNode& sprite() { return find(adi_.gauge, kind_sprite, 0x2000); }

    static constexpr uint32_t sky = 0x3070C0, ground = 0x805020;

private:
    test_support::PanelWithGauge adi_;
    Canvas canvas_{302, 302};
};

TEST(GaugePictures, AttitudeSphereMovesWithPitchAndTurnsWithBankAsItsPointerDoes) {
    REQUIRE_MODULE("adimain");
    constexpr int centre_x = 23 + 128, level_row = 25 + 128;  // the window's centre
    for (double pitch : {0.0, 10.0, -10.0, 20.0}) {
        Sphere sphere(pitch, 0);
        ASSERT_EQ(sphere.sprite().values[1], pitch);
        EXPECT_NEAR(sphere.horizon(centre_x), level_row + 1.9 * pitch, 1.0) << "pitch " << pitch;
        EXPECT_EQ(sphere.horizon(centre_x - 60), sphere.horizon(centre_x + 60)) << "level at pitch " << pitch;
    }
    Sphere level(0, 0);
    Sphere banked(0, 20);
    ASSERT_EQ(banked.sprite().values[2], 20);
    // Turned clockwise by 20 degrees: the right side of the horizon lower than the left.
    const double drop = banked.horizon(centre_x + 60) - banked.horizon(centre_x - 60);
    EXPECT_NEAR(drop, 120 * std::tan(20 * std::acos(-1.0) / 180), 2.0);
    EXPECT_NEAR(banked.bank_pointer() - level.bank_pointer(), 20, 2.0) << "the pointer turns the same way";
}

// The renderer's box of a change holds every pixel that changed, and for the drifting
// sphere of an unpowered attitude director it is the sphere's part, not the whole picture.
TEST(GaugePictures, TheBoxOfAChangeHoldsEveryChangedPixel) {
    REQUIRE_MODULE("adimain");
    test_support::PanelWithGauge adi("adimain");
    host::Renderer renderer(adi.panel);
    adi.cycle(2);
    cairo_surface_t* surface = renderer.surface(adi.gauge);
    ASSERT_NE(surface, nullptr);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int smaller = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const std::vector<unsigned char> before(data, data + size_t(stride) * height);
        const uint64_t changes = renderer.changes(adi.gauge);
        adi.cycle(1);
        ASSERT_EQ(renderer.surface(adi.gauge), surface);
        if (renderer.changes(adi.gauge) == changes) continue;
        ASSERT_EQ(renderer.changes(adi.gauge), changes + 1);
        const host::PictureBox box = renderer.last_change(adi.gauge);
        smaller += box.width * box.height < width * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t at = size_t(y) * stride + size_t(x) * 4;
                const bool inside = x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
                if (!inside) {
                    ASSERT_EQ(std::memcmp(&before[at], data + at, 4), 0) << "cycle " << cycle << " at " << x << "," << y;
                }
            }
    }
    EXPECT_GT(smaller, 10);
}

// Simulator values far beyond any dial (a lever at 2.5e11, a glideslope or pitch of 1e10)
// draw without an out-of-range conversion anywhere (the sanitizer build traps on one).
TEST(GaugePictures, FarOffValuesDrawWithinTheirSurface) {
    struct Case {
        const char* gauge;
        uint32_t token;
        double value;
    };
    const Case cases[] = {
        {"powerlevers", 0x80, 2.5e11}, {"powerlevers", 0xA3, -2.5e11}, {"adimain", 0x29, 1e10},
        {"adimain", 0x4E, 1e10},       {"adimain", 0x4F, 1e300},       {"traffic", 0x41, -1e300},
    };
    for (const Case& c : cases) {
        REQUIRE_MODULE(c.gauge);
        SCOPED_TRACE(testing::Message() << c.gauge << " 0x" << std::hex << c.token << " = " << c.value);
        test_support::PanelWithGauge panel(c.gauge);
        host::Renderer renderer(panel.panel);
        for (const uint32_t power : {0x87u, 0xAAu, 0x2Bu, 0x2Cu}) panel.set(power, 28.0);
        panel.set(c.token, c.value);
        panel.cycle(3);
        EXPECT_NE(renderer.surface(panel.gauge), nullptr);
    }
}

TEST(GaugePictures, PoundsReadoutDrawsFiveDigitsInsideItsBox) {
    REQUIRE_MODULE("flowsum");
    test_support::PanelWithGauge fuel("flowsum");
    fuel.set(0x12F, 187.06);
    fuel.cycle();
    host::ElementNode& readout = find(fuel.gauge, kind_string, no_bitmap);
    ASSERT_EQ(readout.shown_text(), "01234");
    const auto& string = reinterpret_cast<const ElementString&>(*readout.element);
    const double left = readout.element->position_x, top = readout.element->position_y;

    const std::vector<Point> ink = drawn_alone(fuel.gauge, readout, fuel.gauge.bitmaps());
    const probes::Box box = probes::bounds(ink);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(box.left, left);
    EXPECT_LE(box.right, left + string.box_width);
    EXPECT_GE(box.top, top);
    EXPECT_LE(box.bottom, top + string.box_height);
    EXPECT_GE(box.bottom - box.top, 8) << "digits of a readable size";

    // Five digits: five separate runs of inked columns.
    std::vector<bool> inked(size_t(fuel.gauge.width()), false);
    for (Point p : ink) inked[size_t(p.x)] = true;
    int runs = 0;
    for (size_t x = 0; x < inked.size(); ++x) runs += inked[x] && (x == 0 || !inked[x - 1]);
    EXPECT_EQ(runs, 5);
}

}  // namespace
