// The traffic display as the simulator sees it: the needle value it computes from the raw
// vertical speed, the clamp at the ends of the scale, and a mouse list that only carries a help id.
#include <fstream>
#include <ostream>
#include <limits>
#include <set>
#include <string>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr uint32_t vertical_speed = 0x41;
constexpr size_t needle = 1;

struct RawSpeed {
    double raw;
    double feet_per_minute;
    double tolerance;
};

std::ostream& operator<<(std::ostream& out, const RawSpeed& speed) { return out << "raw " << speed.raw; }

class TrafficNeedle : public ::testing::TestWithParam<RawSpeed> {};

// 1/256 m/s in, feet per minute out, with the gauge's 0.3048484 m foot; held to +-6000.
TEST_P(TrafficNeedle, ShowsFeetPerMinute) {
    PanelWithGauge bench("traffic");
    bench.set(vertical_speed, GetParam().raw);
    bench.cycle();
    EXPECT_NEAR(bench.value(needle), GetParam().feet_per_minute, GetParam().tolerance);
}

constexpr double huge = 1e12;
INSTANTIATE_TEST_SUITE_P(
    RawValues, TrafficNeedle,
    ::testing::Values(RawSpeed{0.0, 0.0, 0.0},
                      RawSpeed{256.0, 196.8191, 1e-3},
                      RawSpeed{1300.69, 1000.0027, 1e-3},
                      RawSpeed{-1300.69, -1000.0027, 1e-3},
                      // 6000 ft/min is a raw 7804.119: just under passes unclamped, just over stops.
                      RawSpeed{7804.0, 5999.9085, 1e-3},
                      RawSpeed{-7804.0, -5999.9085, 1e-3},
                      RawSpeed{7805.0, 6000.0, 0.0},
                      RawSpeed{-7805.0, -6000.0, 0.0},
                      RawSpeed{huge, 6000.0, 0.0},
                      RawSpeed{-huge, -6000.0, 0.0},
                      RawSpeed{std::numeric_limits<double>::infinity(), 6000.0, 0.0},
                      RawSpeed{-std::numeric_limits<double>::infinity(), -6000.0, 0.0}));

// The clamp keeps the needle on its table: the limits are the table's two end points, which
// meet at 3 o'clock.
TEST(Traffic, ClampLimitsAreTheEndsOfTheNeedleTable) {
    PanelWithGauge bench("traffic");
    const auto& record = *reinterpret_cast<const ElementNeedle*>(bench.element(needle).element);
    ASSERT_EQ(record.point_count, 11u);
    const NonlinearityPoint& lowest = record.points[0];
    const NonlinearityPoint& highest = record.points[record.point_count - 1];
    for (double raw : {huge, -huge}) {
        SCOPED_TRACE(raw);
        bench.set(vertical_speed, raw);
        bench.cycle();
        const NonlinearityPoint& end = raw > 0 ? highest : lowest;
        EXPECT_EQ(bench.value(needle), end.value);
        EXPECT_EQ(end.x, 393);
    }
}

TEST(Traffic, MouseListOnlyGivesTheHelpId) {
    PanelWithGauge bench("traffic");
    const MouseRect* list = bench.gauge.mouse_list();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(bench.gauge.mouse_registered());
    EXPECT_EQ(list[0].rect_type, uint32_t(mouse_parent));
    EXPECT_EQ(list[0].help_id, 0xA604u);
    EXPECT_EQ(list[1].rect_type, uint32_t(mouse_close));
    EXPECT_EQ(list[2].rect_type, uint32_t(mouse_end));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{214, 218}, std::pair{434, 434}})
        EXPECT_FALSE(bench.gauge.click(x, y)) << x << "," << y;
}

}  // namespace
