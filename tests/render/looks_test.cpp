// What a pilot would notice, probed on the real modules and their artwork: the attitude
// sphere's window never shows a hole, numerals never lie under the needle that reads them,
// the aircraft symbol's wings show under a level pitch command, the inclinometer ball sits
// between its reference lines inside the glass, and every fire handle picture stays inside
// its well and the panel.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "probes.h"
#include "resources.h"
#include "test_support.h"

namespace {

using probes::Canvas;
using probes::find;
using probes::Point;

void paint_alone(Canvas& canvas, host::Gauge& gauge, const host::ElementNode& node) {
    host::TreePainter painter;
    painter.paint_element(canvas.cr(), node, gauge.bitmaps(), gauge.version());
}

int brightness(uint32_t rgb) { return int((rgb >> 16) & 0xFF) + int((rgb >> 8) & 0xFF) + int(rgb & 0xFF); }

TEST(Looks, SphereWindowShowsSkyOrGroundAtEveryAttitude) {
    REQUIRE_MODULE("adimain");
    // Pitch is held at +-43 by the gauge; +-40 with and without bank, and take-off attitudes.
    const struct {
        double pitch, bank;
    } attitudes[] = {{40, 0}, {-40, 0}, {40, 30}, {-40, -45}, {25, 20}, {-43, 60}, {43, -60}, {18, 0}};
    constexpr Point window_centre{151, 145};
    constexpr double inside = 93;  // the window's radius is 96; its rim is antialiased
    for (const auto& attitude : attitudes) {
        test_support::PanelWithGauge adi("adimain");
        adi.set(0x87, 28);
        adi.set(0xAA, 28);
        adi.set(0x4E, attitude.pitch);
        adi.set(0x50, attitude.bank);
        adi.set(0x4F, attitude.bank);
        adi.cycle(2);
        // The sphere alone: what the window shows of it, over nothing (the face behind is black).
        Canvas canvas(adi.gauge.width(), adi.gauge.height());
        paint_alone(canvas, adi.gauge, find(adi.gauge, kind_sprite, 0x2000));
        int holes = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (std::hypot(x + 0.5 - window_centre.x, y + 0.5 - window_centre.y) < inside &&
                    (!canvas.opaque(x, y) || brightness(canvas.rgb(x, y)) < 3 * 0x10))
                    ++holes;
        EXPECT_EQ(holes, 0) << "pitch " << attitude.pitch << ", bank " << attitude.bank;
    }
}

// A needle's numerals: at each numbered value the needle, drawn alone, covers no ink of its
// dial (marks, numerals, legends) except within `hub` pixels of the pivot and beyond `marks`
// pixels from it (the marks the needle points at); `spared` is a ring of other ink the needle
// may cross (the traffic face's range dots).
struct NumeralCase {
    const char* gauge;
    uint32_t needle_bitmap;
    uint32_t dial_bitmap;
    Point dial_at;
    std::vector<double> values;
    double hub, marks;
    double spared_inner = 0, spared_outer = 0;
};

TEST(Looks, NeedlesNeverCoverTheInkOfTheirDialsAtTheNumbersTheyRead) {
    const NumeralCase cases[] = {
        {"lubelevel", 0x2000, 0x1000, {0, 0}, {0, 1, 2, 3, 4}, 6, 58},
        {"lubelevel", 0x2100, 0x1100, {8, 8}, {0, 1, 2, 3, 4}, 6, 58},
        {"traffic",
         0x2000,
         0x1000,
         {0, 0},
         {-6000, -4000, -2000, -1000, -500, 0, 500, 1000, 2000, 4000, 6000},
         20,
         160,
         66,
         78},
        // The fuel pointer's tail crosses the readout window's rim (the string is drawn over it).
        {"flowsum", 0x2000, 0x1000, {0, 0}, {0, 25, 50, 75, 100}, 5, 60},
    };
    for (const NumeralCase& c : cases) {
        if (!std::filesystem::exists(test_support::module_file(c.gauge))) continue;
        test_support::PanelWithGauge panel(c.gauge);
        panel.cycle();
        host::ElementNode& needle = find(panel.gauge, kind_needle, c.needle_bitmap);
        const host::Bitmap& dial = panel.gauge.bitmaps().at(c.dial_bitmap);
        const Point pivot{double(needle.element->position_x), double(needle.element->position_y)};
        for (double value : c.values) {
            needle.values[0] = value;
            Canvas canvas(panel.gauge.width(), panel.gauge.height());
            paint_alone(canvas, panel.gauge, needle);
            std::ostringstream covered;
            int count = 0;
            for (Point p : canvas.footprint()) {
                const double r = std::hypot(p.x - pivot.x, p.y - pivot.y);
                if (r < c.hub || r > c.marks || (r > c.spared_inner && r < c.spared_outer)) continue;
                const int x = int(p.x - c.dial_at.x), y = int(p.y - c.dial_at.y);
                if (x < 0 || y < 0 || x >= dial.width || y >= dial.height) continue;
                if (c.gauge == std::string("flowsum") && y >= 116 && y <= 146) continue;  // the readout window
                if (brightness(dial.rgb(x, y)) > 3 * 100 && count++ < 3) covered << " (" << x << ", " << y << ")";
            }
            EXPECT_EQ(count, 0) << c.gauge << " needle " << c.needle_bitmap << " at " << value << " covers ink at"
                                << covered.str();
        }
    }
}

TEST(Looks, AircraftSymbolWingsShowUnderALevelPitchCommand) {
    REQUIRE_MODULE("adimain");
    test_support::PanelWithGauge adi("adimain");
    adi.set(0x87, 28);
    adi.set(0xAA, 28);
    ASSERT_TRUE(adi.panel.named().write("FD_XBAR", 1));
    adi.cycle(2);
    host::ElementNode& bar = find(adi.gauge, kind_slider, 0x5000);
    host::ElementNode& symbol = find(adi.gauge, kind_slider, 0x3500);
    ASSERT_FALSE(bar.hidden());
    ASSERT_EQ(bar.values[1], 0.0) << "a level command";

    Canvas alone(adi.gauge.width(), adi.gauge.height());
    paint_alone(alone, adi.gauge, symbol);
    Canvas both(adi.gauge.width(), adi.gauge.height());
    paint_alone(both, adi.gauge, symbol);
    paint_alone(both, adi.gauge, bar);
    paint_alone(both, adi.gauge, find(adi.gauge, kind_slider, 0x1500));  // the roll bar, centred
    int drawn = 0, seen = 0;
    for (Point p : alone.footprint()) {
        const uint32_t colour = alone.rgb(int(p.x), int(p.y));
        if (brightness(colour) < 3 * 100) continue;  // its outline
        ++drawn;
        seen += both.rgb(int(p.x), int(p.y)) == colour;
    }
    ASSERT_GT(drawn, 200);
    EXPECT_GE(seen * 2, drawn) << seen << " of " << drawn << " symbol pixels show beside and under the bars";
}

TEST(Looks, InclinometerBallRestsBetweenItsLinesInsideTheGlass) {
    REQUIRE_MODULE("adimain");
    test_support::PanelWithGauge adi("adimain");
    adi.set(0x45, 0);
    adi.cycle();
    Canvas tube(adi.gauge.width(), adi.gauge.height());
    paint_alone(tube, adi.gauge, find(adi.gauge, kind_static, 0x6200));
    Canvas ball(adi.gauge.width(), adi.gauge.height());
    paint_alone(ball, adi.gauge, find(adi.gauge, kind_moving_image, 0x6100));

    const std::vector<Point> footprint = ball.footprint();
    ASSERT_FALSE(footprint.empty());
    const probes::Box box = probes::bounds(footprint);
    const double centre_x = (box.left + box.right) / 2;
    const int row = int((box.top + box.bottom) / 2);
    // Every pixel of the ball lies on the glass: opaque tube, lighter than its housing.
    int off_glass = 0;
    for (Point p : footprint) {
        const int x = int(p.x), y = int(p.y);
        off_glass += !tube.opaque(x, y) || brightness(tube.rgb(x, y)) < 3 * 0x60;
    }
    // The two reference lines: the dark columns of the glass on the ball's middle row,
    // nearest the ball on either side.
    auto line_from = [&](int step) {
        for (int x = int(centre_x); x >= 0 && x < tube.width(); x += step)
            if (tube.opaque(x, row) && brightness(tube.rgb(x, row)) < 3 * 0x60) return x + 0.5;
        return -1000.0;
    };
    EXPECT_LE(off_glass, 4) << "the ball at (" << centre_x << ", " << row << ") rides outside the glass";
    EXPECT_NEAR((line_from(-1) + line_from(1)) / 2, centre_x, 1.0) << "the ball is centred between the lines";
}

TEST(Looks, FireHandlesStayInTheirWellsInsideThePanel) {
    REQUIRE_MODULE("extinguisher");
    auto file = test_support::module_file("extinguisher");
    file.replace_extension(".res");
    const host::BitmapSet bitmaps = host::read_resource_bitmaps(file);
    const host::Bitmap& panel = bitmaps.at(0xFF);
    const struct {
        uint32_t first;
        int x;
    } handles[] = {{0x1000, -34}, {0x1100, 205}};
    for (const auto& handle : handles)
        for (uint32_t id = handle.first; id <= handle.first + 9; id += 3) {
            const host::Bitmap& picture = bitmaps.at(id);
            int drawn = 0, off_panel = 0, off_well = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    if (picture.rgb(x, y) == 0) continue;  // see-through
                    ++drawn;
                    const int px = x + handle.x, py = y;
                    if (px < 0 || py < 0 || px >= panel.width || py >= panel.height) {
                        ++off_panel;
                        continue;
                    }
                    // The well is darker than the panel around it and its white marks.
                    off_well += brightness(panel.rgb(px, py)) > 3 * 0x40;
                }
            EXPECT_GT(drawn, 2000) << "bitmap " << id;
            EXPECT_EQ(off_panel, 0) << "bitmap " << id;
            EXPECT_EQ(off_well, 0) << "bitmap " << id;
        }
}

}  // namespace
