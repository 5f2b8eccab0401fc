// The throttle quadrant as the simulator sees it: the lever event and position a click
// sends, points on and beyond the edges of the lever areas, and the knobs following the
// simulator's lever variables.
#include <fstream>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr uint32_t left_event = 0x1011C;
constexpr uint32_t right_event = 0x1011D;
constexpr uint32_t left_lever = 0x80;
constexpr uint32_t right_lever = 0xA3;

// Depth-first: frame, right knob, left knob. A slider's channel 1 is its y value.
constexpr size_t right_knob = 1, left_knob = 2;

// The mouse list: outermost parent, left half, right half, closer, end.
constexpr size_t left_area = 1, right_area = 2;

struct Click {
    int32_t x, y;
    uint32_t event;
    uint32_t position;
};
std::ostream& operator<<(std::ostream& out, const Click& c) { return out << "x " << c.x << " y " << c.y; }

class LeverClick : public ::testing::TestWithParam<Click> {};

// (339 - y) x 16383 / 339, truncated; the halves meet between x 112 and 113.
TEST_P(LeverClick, SendsTheLeverPositionOfItsHalf) {
    const Click& c = GetParam();
    PanelWithGauge bench("powerlevers");
    ASSERT_TRUE(bench.gauge.click(c.x, c.y));
    ASSERT_EQ(bench.panel.key_events().size(), 1u);
    EXPECT_EQ(bench.panel.key_events()[0].id, c.event);
    EXPECT_EQ(bench.panel.key_events()[0].value, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    InsideTheGauge, LeverClick,
    ::testing::Values(Click{0, 0, left_event, 16383}, Click{56, 169, left_event, 8215},
                      Click{56, 170, left_event, 8167}, Click{0, 338, left_event, 48},
                      Click{112, 100, left_event, 11550}, Click{113, 100, right_event, 11550},
                      Click{113, 0, right_event, 16383}, Click{170, 169, right_event, 8215},
                      Click{170, 170, right_event, 8167}, Click{225, 338, right_event, 48}));

TEST(PowerLevers, NoAreaBelowTheGauge) {
    PanelWithGauge bench("powerlevers");
    EXPECT_FALSE(bench.gauge.click(56, 339));
    EXPECT_FALSE(bench.gauge.click(170, -1));
    EXPECT_TRUE(bench.panel.key_events().empty());
}

// Points the hit test never hands over, given straight to each half's callback: at and below
// the bottom edge the lever is closed, above the top it is fully open, however far out.
TEST(PowerLevers, PointsBeyondTheAreasHoldTheLeverAtItsEnds) {
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t y;
        uint32_t position;
    } points[] = {{339, 0},         {340, 0},     {100000, 0},      {highest, 0},
                  {-1, 16383},      {-5, 16383},  {-100000, 16383}, {lowest, 16383}};
    PanelWithGauge bench("powerlevers");
    const MouseRect* list = bench.gauge.mouse_list();
    for (auto [area, event] : {std::pair{left_area, left_event}, std::pair{right_area, right_event}}) {
        for (const auto& point : points) {
            SCOPED_TRACE(testing::Message() << "area " << area << " y " << point.y);
            bench.panel.clear_key_events();
            EXPECT_EQ(bench.gauge.mouse_call(list[area], 40, point.y), 0u);
            ASSERT_EQ(bench.panel.key_events().size(), 1u);
            EXPECT_EQ(bench.panel.key_events()[0].id, event);
            EXPECT_EQ(bench.panel.key_events()[0].value, point.position);
        }
    }
}

// The scale is the frame's height as installed, read at the click, not a fixed 339; a frame of
// no height still gives a position within the lever's travel.
TEST(PowerLevers, ScaleFollowsTheInstalledFrameHeight) {
    const struct {
        int32_t height, y;
        uint32_t position;
    } cases[] = {{100, 0, 16383}, {100, 50, 8191}, {100, 99, 163}, {100, 100, 0},
                 {0, 0, 0},       {0, 10, 0},      {0, -10, 16383}};
    PanelWithGauge bench("powerlevers");
    const MouseRect* list = bench.gauge.mouse_list();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " y " << c.y);
        bench.element(0).image.height = c.height;
        bench.panel.clear_key_events();
        bench.gauge.mouse_call(list[left_area], 10, c.y);
        ASSERT_EQ(bench.panel.key_events().size(), 1u);
        EXPECT_EQ(bench.panel.key_events()[0].value, c.position);
    }
}

// The simulator moves its lever variables on the events; the knobs follow in the next update,
// rising value x 0.00885 pixels and never moving sideways.
TEST(PowerLevers, KnobsFollowTheSimulatorLevers) {
    PanelWithGauge bench("powerlevers");
    bench.cycle();
    for (size_t knob : {left_knob, right_knob}) {
        EXPECT_EQ(bench.value(knob, 0), 0.0);
        EXPECT_EQ(bench.value(knob, 1), 0.0);
    }

    ASSERT_TRUE(bench.gauge.click(20, 0));
    ASSERT_TRUE(bench.gauge.click(200, 170));
    EXPECT_EQ(bench.panel.variables().get(left_lever), 16383.0);
    EXPECT_EQ(bench.panel.variables().get(right_lever), 8167.0);
    EXPECT_EQ(bench.value(left_knob, 1), 0.0);  // not before the next update
    bench.cycle();
    EXPECT_EQ(bench.value(left_knob, 1), 16383.0);
    EXPECT_EQ(bench.value(right_knob, 1), 8167.0);
    EXPECT_EQ(bench.value(left_knob, 0), 0.0);
    EXPECT_EQ(bench.value(right_knob, 0), 0.0);
    const auto& left = *reinterpret_cast<const ElementSlider*>(bench.element(left_knob).element);
    EXPECT_NEAR(bench.value(left_knob, 1) * left.y.scale, -144.99, 0.01);
}

}  // namespace
