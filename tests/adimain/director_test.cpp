// The flight director: pitch and roll command bars for each FD_XBAR mode, glideslope and
// localizer steering, the bars' visibility, and the GA and DH annunciators.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "adimain_fixture.h"

namespace {

using namespace adimain_test;

// Approach flags whose lowest byte has bit 0x80 set: glideslope steering allowed.
const double glideslope_flag = std::bit_cast<double>(uint64_t{0x3FF0000000000080});

// The pitch command per mode: attitude about FD_TRIM in modes 1 and 2 (stored as a 32-bit
// float and limited to ±100), the go-around attitude in mode 4, centred otherwise.
TEST(AdimainDirector, PitchCommandByMode) {
    struct Case {
        double mode, pitch, trim, command;
    };
    const Case cases[] = {
        {0, 3, 0, 0},        {1, 3, 0, -30},    {1, 12, 0, -100},
        {1, -12, 0, 100},    {1, 3, -2.5, -5},  {1, 0.01, 0, static_cast<float>(-0.1)},
        {2, 3, 0, -30},      {3, 3, 0, 0},      {4, -16, 0, 0},
        {4, -14, 5, -20},    {4, 3, 0, -100},   {5, 3, 0, 0},
        {7, 3, 0, 0},
    };
    AdiPanel adi;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", pitch " << c.pitch << ", trim " << c.trim);
        adi.mode(c.mode);
        adi.trim(c.trim);
        adi.set(pitch, c.pitch);
        EXPECT_EQ(adi.next("pitch_bar", y), c.command);
        EXPECT_EQ(adi.is_hidden("pitch_bar"), c.mode == 0);
        EXPECT_EQ(adi.is_hidden("roll_bar"), c.mode == 0);
    }
}

// Glideslope steering in mode 2 with approach allowed and the flag bit set; the pitch
// value 3 gives the attitude command -30 where the rules leave it.
TEST(AdimainDirector, GlideslopeRules) {
    struct Case {
        double deviation, climb, command;
    };
    const Case cases[] = {
        {-60, 1, -30},  {-45, 1, -9},   {-20, 0, -4},  {0, 1, 0},     {7, 0, static_cast<float>(1.4)},
        {30, 1, 6},     {45, -1, 9},    {60, 1, 0},    {60, -1, 0},   {60, 0, -30},
        {100, -1, 0},   {150, 1, 0},    {150, -1, -30}, {150, 0, -30},
    };
    AdiPanel adi;
    adi.mode(2);
    adi.set(pitch, 3);
    adi.set(approach_allowed, 1);
    adi.set(approach_flags, glideslope_flag);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deviation " << c.deviation << ", climb " << c.climb);
        adi.set(glideslope_deviation, c.deviation);
        adi.set(vertical_speed, c.climb);
        EXPECT_EQ(adi.next("pitch_bar", y), c.command);
    }
}

// Without mode 2, approach permission or the flag bit, the attitude command stays.
TEST(AdimainDirector, GlideslopeNeedsModeApproachAndFlagBit) {
    struct Case {
        double mode, allowed, flags;
    };
    const Case cases[] = {{1, 1, glideslope_flag}, {2, 0, glideslope_flag}, {2, -1, glideslope_flag},
                          {2, 1, 128.0}, {2, 1, 1.0}};
    AdiPanel adi;
    adi.set(pitch, 3);
    adi.set(glideslope_deviation, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", allowed " << c.allowed << ", flags " << c.flags);
        adi.mode(c.mode);
        adi.set(approach_allowed, c.allowed);
        adi.set(approach_flags, c.flags);
        EXPECT_EQ(adi.next("pitch_bar", y), -30.0);
    }
}

// Runs the instrument until the roll bar settles and returns where it stands. With a
// slew of 1 from 0, the bar settles at the target rounded down to a whole number.
double settled_roll(AdiPanel& adi) {
    adi.cycle(45);  // enough to cross from one stop to the other
    const double settled = adi.shown_value("roll_bar", x);
    EXPECT_EQ(adi.next("roll_bar", x), settled) << "still moving";
    return settled;
}

// Heading select: the turn toward the selected heading, north read as 360 (which decides the
// sign of a half-circle turn), the error and then the target limited to ±20.
TEST(AdimainDirector, HeadingSelect) {
    struct Case {
        double heading, selected, bank, roll;
    };
    const Case cases[] = {
        {350, 10, 0, 20}, {358, 3, 0, 5},   {10, 350, 0, -20}, {350, 0, 0, 10},
        {0, 10, 0, 10},   {90, 90, 0, 0},   {270, 90, 0, -20}, {90, 270, 0, 20},
        {0, 180, 0, -20}, {180, 0, 0, 20},  {340, 10, -5, 15},
        {350, 10, 5, 20}, {90, 90, -30, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << c.heading << ", selected " << c.selected << ", bank "
                                        << c.bank);
        AdiPanel adi;
        adi.mode(1);
        adi.set(heading, c.heading);
        adi.set(selected_heading, c.selected);
        adi.set(bank, c.bank);
        EXPECT_EQ(settled_roll(adi), c.roll);
    }
}

// A heading off the compass leaves the previous heading error in place.
TEST(AdimainDirector, HeadingOffTheCompassKeepsTheError) {
    AdiPanel adi;
    adi.mode(1);
    adi.set(heading, 350);
    adi.set(selected_heading, 10);
    ASSERT_EQ(settled_roll(adi), 20.0);
    for (double off : {400.0, -5.0}) {
        adi.set(heading, off);
        EXPECT_EQ(settled_roll(adi), 20.0) << off;
    }
    adi.set(heading, 30);
    EXPECT_EQ(settled_roll(adi), -20.0);
}

// Localizer steering (mode 2, approach allowed) with course 90 from heading 80: deviations
// of 10 to 100 steer to course + d/10, -100 to -10 to course - d/100, nearly established
// holds the heading (bank alone), and far off keeps the selected heading 60.
TEST(AdimainDirector, LocalizerSteering) {
    struct Case {
        double mode, allowed, deviation, bank, roll;
    };
    const Case cases[] = {
        {2, 1, 5, 7, 7},          // error 0: the bank alone
        {2, 1, 20, 0.85, 12},     // desired 92
        {2, 1, -20, 0.85, 11},    // desired 90.2
        {2, 1, 10, 0, 11},        // desired 91
        {2, 1, -10, 0, 10},       // desired 90.1
        {2, 1, 100, 0, -20},      // selected heading stays
        {2, 1, -100, 0, -20},
        {2, 0, 20, 0, -20},       // approach not allowed
        {1, 1, 20, 0, -20},       // not the approach mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", allowed " << c.allowed << ", deviation "
                                        << c.deviation);
        AdiPanel adi;
        adi.mode(c.mode);
        adi.set(approach_allowed, c.allowed);
        adi.set(heading, 80);
        adi.set(selected_heading, 60);
        adi.set(course, 90);
        adi.set(localizer_deviation, c.deviation);
        adi.set(bank, c.bank);
        EXPECT_EQ(settled_roll(adi), c.roll);
    }
}

// The roll bar moves by 1 per update toward its target; go-around steers to the bank alone.
TEST(AdimainDirector, RollCommandSlew) {
    struct Case {
        double mode, selected, bank;
        std::vector<double> seen;
    };
    const Case cases[] = {
        {1, 90, 5.5, {1, 2, 3, 4, 5, 5, 5}},
        {1, 90, -5.5, {-1, -2, -3, -4, -5, -6, -6, -6}},
        {4, 110, 2, {1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", bank " << c.bank);
        AdiPanel adi;
        adi.mode(c.mode);
        adi.set(heading, 90);
        adi.set(selected_heading, c.selected);
        adi.set(bank, c.bank);
        std::vector<double> seen;
        for (size_t i = 0; i < c.seen.size(); ++i) seen.push_back(adi.next("roll_bar", x));
        EXPECT_EQ(seen, c.seen);
    }
}

// Bars are hidden until an update finds a mode; mode 0 hides them again and recentres the
// roll command, so it restarts from 0.
TEST(AdimainDirector, BarsHiddenAndResetInModeZero) {
    AdiPanel adi;
    EXPECT_TRUE(adi.is_hidden("pitch_bar"));
    EXPECT_TRUE(adi.is_hidden("roll_bar"));
    adi.set(heading, 90);
    adi.set(selected_heading, 90);
    adi.set(bank, 3);
    adi.cycle();
    EXPECT_TRUE(adi.is_hidden("pitch_bar"));
    EXPECT_TRUE(adi.is_hidden("roll_bar"));

    adi.mode(1);
    adi.cycle(5);
    EXPECT_FALSE(adi.is_hidden("pitch_bar"));
    EXPECT_FALSE(adi.is_hidden("roll_bar"));
    EXPECT_EQ(adi.shown_value("roll_bar", x), 3.0);

    adi.mode(0);
    adi.cycle();
    EXPECT_TRUE(adi.is_hidden("pitch_bar"));
    EXPECT_TRUE(adi.is_hidden("roll_bar"));
    adi.mode(1);
    EXPECT_EQ(adi.next("roll_bar", x), 1.0);
    EXPECT_FALSE(adi.is_hidden("roll_bar"));
}

// GA lights in go-around, goes dark below it and keeps its state in modes above it; the
// mode is unsigned, so a written -1 is a mode above 4.
TEST(AdimainDirector, GoAroundLightLatchesAboveMode4) {
    const std::pair<double, double> sequence[] = {{0, dark}, {4, shown}, {7, shown}, {5, shown}, {3, dark},
                                                  {7, dark}, {1, dark},  {4, shown}, {-1, shown}};
    AdiPanel adi;
    for (const auto& [mode, light] : sequence) {
        adi.mode(mode);
        EXPECT_EQ(adi.next("ga_light"), light) << "mode " << mode;
    }
}

// DH: 0 off, 1 steady, 2 flashing on every update, other values keep the light; the
// flashing phase survives a change of ADI_DH.
TEST(AdimainDirector, DecisionHeightLight) {
    const std::pair<double, double> sequence[] = {
        {2, dark}, {2, shown}, {2, dark},  {1, shown}, {9, shown}, {0, dark},
        {9, dark}, {2, shown}, {2, dark},  {2, shown}, {-1, shown},
    };
    AdiPanel adi;
    for (const auto& [adi_dh, light] : sequence) {
        adi.decision_height(adi_dh);
        EXPECT_EQ(adi.next("dh_light"), light) << "ADI_DH " << adi_dh;
    }
}

}  // namespace
