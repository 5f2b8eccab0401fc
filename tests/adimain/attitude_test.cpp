// The attitude sphere and bank pointer: power-loss drift and recovery, the self-test, the
// pitch reference knob and the three warning flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "adimain_fixture.h"

namespace {

using namespace adimain_test;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The three attitude channels as shown in the last cycle.
struct Attitude {
    double pitch, roll, pointer;
};

Attitude attitude(AdiPanel& adi) {
    return {adi.shown_value("attitude_sphere", y), adi.shown_value("attitude_sphere", rotation),
            adi.shown_value("bank_pointer")};
}

void expect_flags(AdiPanel& adi, double att, double spd, double fd) {
    EXPECT_EQ(adi.shown_value("att_flag"), att);
    EXPECT_EQ(adi.shown_value("spd_flag"), spd);
    EXPECT_EQ(adi.shown_value("fd_flag"), fd);
}

void set_attitude(AdiPanel& adi, double pitch_value, double bank_value) {
    adi.set(sphere_pitch, pitch_value);
    adi.set(bank, bank_value);
    adi.set(pointer_bank, bank_value);
}

// Unpowered from the start, the pitch channel shows 0.2, 0.4 ... 8.8 and the two bank
// channels 0.2 ... 144.2 instead of the attitude, and stay there; all flags show.
TEST(AdimainAttitude, UnpoweredChannelsDriftToTheirStops) {
    AdiPanel adi;
    set_attitude(adi, 5.0, 7.0);
    for (int k = 1; k <= 730 && !testing::Test::HasFailure(); ++k) {
        adi.cycle();
        const Attitude shown = attitude(adi);
        EXPECT_EQ(shown.pitch, std::min(k, 44) / 5.0) << "update " << k;
        EXPECT_EQ(shown.roll, std::min(k, 721) / 5.0) << "update " << k;
        EXPECT_EQ(shown.pointer, std::min(k, 721) / 5.0) << "update " << k;
    }
    expect_flags(adi, shown, shown, shown);
}

// Either source coming back live walks the pitch drift down by 0.2 and the bank drifts by 2;
// the bank counters overshoot to -9 (shown once as -1.8) and the next loss counts up from
// there.
TEST(AdimainAttitude, PowerReturningWalksTheDriftBack) {
    const std::pair<double, double> returning[] = {{28.0, 0.0}, {0.0, 28.0}};
    for (const auto& [source_1, source_2] : returning) {
        SCOPED_TRACE(testing::Message() << "sources " << source_1 << ", " << source_2);
        AdiPanel adi;
        set_attitude(adi, 5.0, 7.0);
        adi.cycle(721);
        adi.power(source_1, source_2);
        for (int k = 1; k <= 72 && !testing::Test::HasFailure(); ++k) {
            adi.cycle();
            const Attitude shown = attitude(adi);
            EXPECT_EQ(shown.pitch, k <= 44 ? (44 - k) / 5.0 : 5.0) << "update " << k;
            EXPECT_EQ(shown.roll, (721 - 10 * k) / 5.0) << "update " << k;
            EXPECT_EQ(shown.pointer, (721 - 10 * k) / 5.0) << "update " << k;
        }
        adi.cycle();
        EXPECT_EQ(attitude(adi).roll, -1.8);
        EXPECT_EQ(attitude(adi).pointer, -1.8);
        adi.cycle();
        EXPECT_EQ(attitude(adi).roll, 7.0);
        EXPECT_EQ(attitude(adi).pointer, 7.0);
        expect_flags(adi, dark, dark, dark);

        adi.power(0.0, 0.0);
        adi.cycle();
        EXPECT_EQ(attitude(adi).roll, -8 / 5.0);
        EXPECT_EQ(attitude(adi).pitch, 0.2);
    }
}

// A source at exactly 10 is neither dead nor live (nor is one that is not a number): the
// drift freezes where it is and no flag shows.
TEST(AdimainAttitude, PowerOfExactlyTenFreezesTheDrift) {
    const std::pair<double, double> frozen[] = {{10.0, 5.0}, {5.0, 10.0}, {10.0, 10.0}, {nan, 5.0}};
    for (const auto& [source_1, source_2] : frozen) {
        SCOPED_TRACE(testing::Message() << "sources " << source_1 << ", " << source_2);
        AdiPanel adi;
        set_attitude(adi, 5.0, 7.0);
        adi.cycle(10);
        adi.power(source_1, source_2);
        for (int k = 0; k < 5; ++k) {
            adi.cycle();
            EXPECT_EQ(attitude(adi).pitch, 2.0);
            EXPECT_EQ(attitude(adi).roll, 2.0);
            EXPECT_EQ(attitude(adi).pointer, 2.0);
        }
        expect_flags(adi, dark, dark, dark);
    }
}

// Initialize restarts the drift counters but keeps the knob's offset.
TEST(AdimainAttitude, InitializeRestartsOnlyTheDrift) {
    AdiPanel adi;
    set_attitude(adi, 5.0, 7.0);
    adi.turn_knob_up();
    adi.cycle(10);
    adi.power(28.0);
    adi.gauge.initialize();
    adi.cycle();
    EXPECT_EQ(attitude(adi).pitch, 5.0 + double(0.2f));
    EXPECT_EQ(attitude(adi).roll, 7.0);
    EXPECT_EQ(attitude(adi).pointer, 7.0);
}

// One press, powered: the channels see 0, -2, ... -58 (pitch 0, -0.25, ... -7.25) through
// update 31 and are back on the attitude at update 60; ATT shows on updates 1 to 30 only.
TEST(AdimainAttitude, SelfTestTimeline) {
    AdiPanel adi;
    adi.power(28.0);
    set_attitude(adi, 2.0, 3.0);
    adi.cycle();
    adi.press_test_button();

    struct Seen {
        int update;
        double roll, pitch;
    };
    const Seen timeline[] = {{1, 0.0, 0.0},      {2, -2.0, -0.25},   {30, -58.0, -7.25},
                             {31, -58.0, -7.25}, {59, -2.0, -0.25},  {60, 3.0, 2.0}};
    const Seen* next = timeline;
    for (int update = 1; update <= 60; ++update) {
        adi.cycle();
        EXPECT_EQ(adi.shown_value("att_flag"), update <= 30 ? shown : dark) << "update " << update;
        EXPECT_EQ(adi.shown_value("spd_flag"), dark) << "update " << update;
        EXPECT_EQ(adi.shown_value("fd_flag"), dark) << "update " << update;
        if (next != std::end(timeline) && next->update == update) {
            SCOPED_TRACE(testing::Message() << "update " << update);
            EXPECT_EQ(attitude(adi).roll, next->roll);
            EXPECT_EQ(attitude(adi).pointer, next->roll);
            EXPECT_EQ(attitude(adi).pitch, next->pitch);
            ++next;
        }
    }
}

// A second press restarts the count while the test values keep falling from where they are.
TEST(AdimainAttitude, SecondPressRestartsTheCount) {
    AdiPanel adi;
    adi.power(0.0, 28.0);
    set_attitude(adi, 0.0, 0.0);
    adi.press_test_button();
    adi.cycle(20);
    adi.press_test_button();
    adi.cycle(30);
    EXPECT_EQ(adi.shown_value("att_flag"), shown);
    adi.cycle();
    EXPECT_EQ(attitude(adi).roll, -98.0);
    EXPECT_EQ(adi.shown_value("att_flag"), dark);
}

// The ±43 stops act on the pitch value, ahead of the self-test and before the knob's offset.
TEST(AdimainAttitude, PitchStopsComeBeforeTheSelfTest) {
    AdiPanel adi;
    adi.power(28.0);
    adi.press_test_button();
    const std::pair<double, double> cases[] = {{50.0, 43.0}, {-50.0, -43.0}, {43.5, 43.0}};
    for (const auto& [pitch_value, expected] : cases) {
        adi.set(sphere_pitch, pitch_value);
        EXPECT_EQ(adi.next("attitude_sphere", y), expected) << pitch_value;
    }
    adi.cycle(60);
    for (int press = 0; press < 41; ++press) adi.turn_knob_up();
    adi.set(sphere_pitch, 42.9);
    EXPECT_EQ(adi.next("attitude_sphere", y), 42.9 + 8.0);
}

// The knob moves the reference in 32-bit steps of 0.2: one press gives the float nearest
// 0.2, forty-one give exactly 8 and more stay there; the lower stop is -8.
TEST(AdimainAttitude, KnobStepsAndStops) {
    AdiPanel adi;
    adi.power(28.0);
    adi.turn_knob_up();
    EXPECT_EQ(adi.next("attitude_sphere", y), double(0.2f));
    for (int press = 1; press < 41; ++press) adi.turn_knob_up();
    EXPECT_EQ(adi.next("attitude_sphere", y), 8.0);
    for (int press = 0; press < 3; ++press) adi.turn_knob_up();
    EXPECT_EQ(adi.next("attitude_sphere", y), 8.0);
    for (int press = 0; press < 100; ++press) adi.turn_knob_down();
    EXPECT_EQ(adi.next("attitude_sphere", y), -8.0);
}

}  // namespace
