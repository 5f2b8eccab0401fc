// The oil quantity dial through the host: lit or unlit pictures and the reading.
#include <cmath>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

enum Element { oil_dial, oil_dial_lit, oil_needle, oil_needle_lit };
constexpr uint32_t lighting = 0x0A, supply = 0x2F1, consumption = 0x284;

struct Case {
    double a, b, c;
    bool lit;
    double reading;
};

TEST(Lubelevel, LitPicturesAndReading) {
    const double nan = std::nan("");
    const Case cases[] = {
        {1.0, 28.0, 100.0, true, 3.6},
        {1.0, 0.0, 100.0, false, 0.0},  // no supply: empty, unlit, whatever is used
        {0.5, 28.0, 0.0, false, 4.1},
        {1.0, 28.0, 820.0, true, 0.0},
        {1.0, 28.0, 1000.0, true, 4.1 - 1000.0 / 200.0},  // not clamped below 0
        {0.9999999, 28.0, 0.0, false, 4.1},
        {1.0000001, 28.0, 0.0, false, 4.1},
        {1.0, 28.0, -5.0, true, 4.1},
        {1.0, nan, 100.0, true, 0.0},   // a supply that is not a number reads empty...
        {1.0, 28.0, nan, true, 4.1},    // ...and a usage that is not a number reads full
        {nan, 28.0, 100.0, false, 3.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "A=" << c.a << " B=" << c.b << " C=" << c.c);
        PanelWithGauge oil("lubelevel");
        oil.set(lighting, c.a);
        oil.set(supply, c.b);
        oil.set(consumption, c.c);
        oil.cycle();
        EXPECT_EQ(oil.hidden(oil_dial_lit), !c.lit);
        EXPECT_EQ(oil.hidden(oil_needle_lit), !c.lit);
        EXPECT_EQ(oil.hidden(oil_needle), c.lit);
        EXPECT_FALSE(oil.hidden(oil_dial));
        // The needles show the reading of the update before: the callbacks run inside
        // update_elements, before the gauge computes the new reading.
        oil.cycle();
        EXPECT_NEAR(oil.value(oil_needle), c.reading, 1e-12);
        EXPECT_EQ(oil.value(oil_needle_lit), oil.value(oil_needle));
    }
}

TEST(Lubelevel, NeedlesLagOneUpdateAndStartAtZero) {
    PanelWithGauge oil("lubelevel");
    oil.set(lighting, 1.0);
    oil.set(supply, 28.0);
    oil.set(consumption, 100.0);
    // Before the first update every element is shown as declared.
    for (int element : {oil_dial, oil_dial_lit, oil_needle, oil_needle_lit}) EXPECT_FALSE(oil.hidden(element));
    oil.cycle();
    EXPECT_EQ(oil.value(oil_needle), 0.0);
    oil.cycle();
    EXPECT_DOUBLE_EQ(oil.value(oil_needle), 3.6);
}

TEST(Lubelevel, HidingKeepsTheOtherFlagBits) {
    PanelWithGauge oil("lubelevel");
    oil.set(lighting, 1.0);
    oil.set(supply, 28.0);
    oil.cycle();
    EXPECT_EQ(oil.element(oil_needle).element->image_flags, 0x40000003u);
    EXPECT_EQ(oil.element(oil_needle_lit).element->image_flags, 0x7u);
    oil.set(lighting, 0.0);
    oil.cycle();
    EXPECT_EQ(oil.element(oil_dial_lit).element->image_flags, 0x40000007u);
    EXPECT_EQ(oil.element(oil_needle).element->image_flags, 0x3u);
}

}  // namespace
