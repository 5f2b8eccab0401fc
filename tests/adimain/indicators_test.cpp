// The speed pointer, the rising runway with its height, and the approach pointers.
#include <gtest/gtest.h>

#include <vector>

#include "adimain_fixture.h"

namespace {

using namespace adimain_test;

constexpr double feet_per_metre = 3.28084;

// The pointer follows speed minus reference by 0.5 per update; from a difference of ±10 on
// it heads for the peg at ±20. Each case starts from a freshly loaded pointer at 0.
TEST(AdimainIndicators, SpeedPointer) {
    struct Case {
        double speed, reference;
        std::vector<double> first;  // the first values shown
        double settled;
    };
    const Case cases[] = {
        {150, 145, {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.0, 5.0}, 5.0},
        {160, 150, {0.5, 1.0, 1.5}, 20.0},
        {159.9, 150, {0.5}, 9.5},
        {140.1, 150, {-0.5}, -10.0},
        {140, 150, {-0.5, -1.0}, -20.0},
        {150.3, 150, {0.0, 0.0}, 0.0},
        {149.7, 150, {-0.5, -0.5}, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", reference " << c.reference);
        AdiPanel adi;
        adi.set(airspeed, c.speed);
        adi.set(reference_speed, c.reference);
        std::vector<double> first;
        for (size_t i = 0; i < c.first.size(); ++i) first.push_back(adi.next("speed_pointer", y));
        EXPECT_EQ(first, c.first);
        adi.cycle(60);
        EXPECT_EQ(adi.shown_value("speed_pointer", y), c.settled);
        EXPECT_EQ(adi.next("speed_pointer", y), c.settled);
    }
}

// Height above ground in feet drives the runway; it shows from 200 ft down, and never while
// the decision-height light is steady. Exactly 200 ft follows a hidden case, so the runway has
// to be shown by the limit itself rather than left shown from before.
TEST(AdimainIndicators, RadioHeightAndRisingRunway) {
    struct Case {
        double altitude, ground, adi_dh, feet;
        bool hidden;
    };
    const Case cases[] = {
        {100, 100 * 256, 0, 0.0, false},
        {200, 0, 0, 656.168, true},
        {199 / feet_per_metre, 0, 0, 199.0, false},
        {201 / feet_per_metre, 0, 0, 201.0, true},
        {200 / feet_per_metre, 0, 0, 200.0, false},
        {10, 20 * 256, 0, -10 * feet_per_metre, false},
        {150 / feet_per_metre, 0, 1, 150.0, true},
        {150 / feet_per_metre, 0, 2, 150.0, false},
        {150 / feet_per_metre, 0, 3, 150.0, false},
        {200, 0, 2, 656.168, true},
    };
    AdiPanel adi;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "altitude " << c.altitude << ", ground " << c.ground << ", ADI_DH "
                                        << c.adi_dh);
        adi.set(altitude, c.altitude);
        adi.set(ground_elevation, c.ground);
        adi.decision_height(c.adi_dh);
        EXPECT_DOUBLE_EQ(adi.next("rising_runway", y), c.feet);
        EXPECT_EQ(adi.is_hidden("rising_runway"), c.hidden);
    }
}

// Each approach pointer shows while its signal is not 0 and carries its deviation.
TEST(AdimainIndicators, ApproachPointers) {
    struct Case {
        double localizer, glideslope;
    };
    const Case cases[] = {{0, 5}, {3, 0}, {0, 0}, {1, -1}};
    AdiPanel adi;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signals " << c.localizer << ", " << c.glideslope);
        adi.set(localizer_signal, c.localizer);
        adi.set(glideslope_signal, c.glideslope);
        adi.set(localizer_deviation, c.localizer * 10);
        adi.set(glideslope_deviation, c.glideslope * -7);
        adi.cycle();
        EXPECT_EQ(adi.is_hidden("localizer_pointer"), c.localizer == 0);
        EXPECT_EQ(adi.is_hidden("glideslope_pointer"), c.glideslope == 0);
        EXPECT_EQ(adi.shown_value("localizer_pointer", x), c.localizer * 10);
        EXPECT_EQ(adi.shown_value("glideslope_pointer", y), c.glideslope * -7);
    }
}

}  // namespace
