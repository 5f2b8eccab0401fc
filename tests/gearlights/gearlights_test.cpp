// The landing gear lights as the simulator sees them: which lamp each column's icon selects
// for the gear extension, gate and levers, the lamp tests started by clicks, and the one
// update the lamp rules lag behind the variables.
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr uint32_t gear_extension = 0x14C;
constexpr uint32_t gear_gate = 0x14B;
constexpr uint32_t left_lever = 0x80;
constexpr uint32_t right_lever = 0xA3;

// Icon values: picture 0 is the red lamp, picture 1 the green one, -1 neither.
constexpr double red = 0.0;
constexpr double green = 1.0;
constexpr double none = -1.0;

// Depth-first: panel, right column, nose column, left column.
constexpr size_t right_column = 1, nose_column = 2, left_column = 3;

struct Lamps {
    double left, nose, right;
    bool operator==(const Lamps&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Lamps& lamps) {
    return out << "left " << lamps.left << ", nose " << lamps.nose << ", right " << lamps.right;
}

Lamps shown(PanelWithGauge& bench) {
    return {bench.value(left_column), bench.value(nose_column), bench.value(right_column)};
}

// A gauge on a panel whose variables are set; the gate and levers are read one update late,
// so two updates settle them.
struct GearPanel : PanelWithGauge {
    GearPanel(double gate, double left, double right, double gear) : PanelWithGauge("gearlights") {
        set(gear_gate, gate);
        set(left_lever, left);
        set(right_lever, right);
        set(gear_extension, gear);
        cycle(2);
    }
};

struct Condition {
    double gate, left, right, gear;
    Lamps lamps;
};
std::ostream& operator<<(std::ostream& out, const Condition& c) {
    return out << "gate " << c.gate << " levers " << c.left << "/" << c.right << " gear " << c.gear;
}

class GearLamps : public ::testing::TestWithParam<Condition> {};

TEST_P(GearLamps, ColumnsFollowTheRules) {
    const Condition& c = GetParam();
    GearPanel bench(c.gate, c.left, c.right, c.gear);
    EXPECT_EQ(shown(bench), c.lamps);
}

INSTANTIATE_TEST_SUITE_P(
    GateOpen, GearLamps,
    ::testing::Values(Condition{1, 1, 1, 1699.99, {none, none, none}},
                      Condition{1, 1, 1, 1700, {red, red, red}},
                      Condition{1, 1, 1, 7900, {red, red, red}},
                      Condition{1, 1, 1, 7900.01, {none, green, none}},
                      Condition{1, 1, 1, 12000, {none, green, none}},
                      Condition{1, 1, 1, 12000.01, {green, green, none}},
                      Condition{1, 1, 1, 16000, {green, green, none}},
                      Condition{1, 1, 1, 16000.01, {green, green, green}},
                      // Levers at 0 only count with the gate at 0.
                      Condition{1, 0, 0, 0, {none, none, none}}));

INSTANTIATE_TEST_SUITE_P(
    GateClosed, GearLamps,
    ::testing::Values(Condition{0, 1, 1, 1699.99, {none, none, none}},
                      Condition{0, 1, 1, 1700, {red, red, red}},
                      Condition{0, 1, 1, 16000.01, {red, red, red}},
                      // Gate and both levers at 0: red whatever the gear.
                      Condition{0, 0, 0, 0, {red, red, red}},
                      Condition{0, 0, 0, 20000, {red, red, red}},
                      Condition{0, 1, 0, 0, {none, none, none}},
                      Condition{0, 0, 1, 0, {none, none, none}}));

// A negative gate never gives green; red only from 1700 to 7900.
INSTANTIATE_TEST_SUITE_P(
    GateNegative, GearLamps,
    ::testing::Values(Condition{-1, 0, 0, 1000, {none, none, none}},
                      Condition{-1, 0, 0, 5000, {red, red, red}},
                      Condition{-1, 0, 0, 16000.01, {none, none, none}}));

TEST(GearLights, LampRulesSeeTheGateAndLeversOfThePreviousUpdate) {
    GearPanel bench(1, 1, 1, 20000);
    ASSERT_EQ(shown(bench), (Lamps{green, green, green}));
    bench.set(gear_gate, 0);
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{green, green, green}));
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{red, red, red}));

    // The gear extension itself comes with the element update, at once.
    bench.set(gear_extension, 0);
    bench.set(left_lever, 0);
    bench.set(right_lever, 0);
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{none, none, none}));
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{red, red, red}));
}

struct LampTest {
    const char* lamp;
    int32_t x, y;
    size_t column;
    double lit;
};
std::ostream& operator<<(std::ostream& out, const LampTest& t) { return out << t.lamp; }

class GearLampTest : public ::testing::TestWithParam<LampTest> {};

// With the gear up and the gate open every lamp is dark; a click lights one lamp for ten updates.
TEST_P(GearLampTest, ClickHoldsTheLampForTenUpdates) {
    const LampTest& t = GetParam();
    GearPanel bench(1, 1, 1, 0);
    ASSERT_TRUE(bench.gauge.click(t.x, t.y));
    for (int update = 1; update <= 11; ++update) {
        SCOPED_TRACE(update);
        bench.cycle();
        for (size_t column : {left_column, nose_column, right_column})
            EXPECT_EQ(bench.value(column), column == t.column && update <= 10 ? t.lit : none) << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Lamps, GearLampTest,
                         ::testing::Values(LampTest{"left green", 25, 25, left_column, green},
                                           LampTest{"nose green", 98, 25, nose_column, green},
                                           LampTest{"right green", 191, 49, right_column, green},
                                           LampTest{"left red", 0, 141, left_column, red},
                                           LampTest{"nose red", 98, 166, nose_column, red},
                                           LampTest{"right red", 167, 190, right_column, red}));

TEST(GearLights, GreenTestWinsOverRedThenRedShowsWhatIsLeft) {
    GearPanel bench(1, 1, 1, 0);
    ASSERT_TRUE(bench.gauge.click(98, 25));  // nose green: 10 updates
    bench.cycle(4);
    ASSERT_TRUE(bench.gauge.click(98, 166));  // nose red: 10 updates, 6 of them under green
    for (int update = 1; update <= 11; ++update) {
        SCOPED_TRACE(update);
        bench.cycle();
        EXPECT_EQ(bench.value(nose_column), update <= 6 ? green : update <= 10 ? red : none);
    }
}

TEST(GearLights, ATestOverridesTheGearLogic) {
    GearPanel bench(0, 0, 0, 0);  // all red
    ASSERT_TRUE(bench.gauge.click(25, 25));
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{green, red, red}));
}

TEST(GearLights, ClicksOutsideTheLampAreasDoNothing) {
    GearPanel bench(1, 1, 1, 0);
    // Between the areas, just past an area's edge, between the rows, and right of the last column.
    for (auto [x, y] : {std::pair{60, 20}, std::pair{50, 25}, std::pair{25, 100}, std::pair{200, 25},
                        std::pair{98, 191}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_FALSE(bench.gauge.click(x, y));
    }
    bench.cycle();
    EXPECT_EQ(shown(bench), (Lamps{none, none, none}));
}

// The counters belong to the module, so a test running when the panel is rebuilt carries on.
TEST(GearLights, LampTestCarriesOnAcrossAReinstall) {
    GearPanel bench(1, 1, 1, 0);
    ASSERT_TRUE(bench.gauge.click(167, 25));
    bench.cycle(3);
    bench.gauge.kill();
    bench.gauge.start();
    for (int update = 1; update <= 8; ++update) {
        SCOPED_TRACE(update);
        bench.cycle();
        EXPECT_EQ(bench.value(right_column), update <= 7 ? green : none);
    }
}

}  // namespace
