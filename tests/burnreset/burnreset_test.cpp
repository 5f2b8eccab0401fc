// The fuel burn reset switch as the simulator sees it: its records, the lever toggle, and the
// named variables "ff1" and "ff2" written when another party has registered them.
#include <cstring>
#include <optional>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr size_t reset_plate = 0;
constexpr size_t reset_lever = 1;
constexpr int32_t lever_x = 20, lever_y = 80;  // inside the lever area

TEST(BurnReset, RecordsAsListed) {
    PanelWithGauge p("burnreset");
    const GaugeHeader& header = p.gauge.header();
    EXPECT_EQ(header.header_version, 610u);
    EXPECT_STREQ(header.name, "burnreset");
    EXPECT_EQ(header.nominal_width, 51u);
    // Address and f64 fields of the packed records are compared in place (EXPECT_TRUE), since
    // on 64-bit targets they sit on 4-byte boundaries where no reference may bind.
    EXPECT_TRUE(header.mouse_rects == nullptr);
    EXPECT_TRUE(header.gauge_callback == nullptr);

    ASSERT_EQ(p.gauge.elements().size(), 2u);
    const ElementHeader& plate = *p.element(reset_plate).element;
    EXPECT_EQ(plate.kind, kind_static);
    EXPECT_EQ(plate.bitmap_id, 0x64u);
    EXPECT_EQ(plate.image_flags, 0x1u);
    EXPECT_TRUE(plate.failures == nullptr);
    EXPECT_EQ(p.gauge.width(), 51);
    EXPECT_EQ(p.gauge.height(), 113);

    const auto& lever = *reinterpret_cast<const ElementIcon*>(p.element(reset_lever).element);
    EXPECT_EQ(lever.header.kind, kind_icon);
    EXPECT_EQ(lever.header.bitmap_id, 0xC8u);
    EXPECT_EQ(lever.header.position_x, 12);
    EXPECT_EQ(lever.header.position_y, 65);
    EXPECT_EQ(lever.header.offset_x, 0);
    EXPECT_EQ(lever.header.offset_y, 0);
    EXPECT_EQ(lever.header.image_flags, 0x3u);
    EXPECT_TRUE(lever.header.failures == nullptr);
    EXPECT_EQ(lever.source.token, 0u);
    EXPECT_TRUE(lever.callback != nullptr);
    EXPECT_EQ(lever.state_mode, 0u);
    EXPECT_TRUE(lever.state_factor == 0.0);
    EXPECT_EQ(lever.state_count, 2u);
    EXPECT_NE(p.gauge.bitmap(0xCB), nullptr);

    // The mouse list: outermost parent, the lever area, closer, end.
    const MouseRect* list = p.gauge.mouse_list();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(p.gauge.mouse_registered());
    const MouseRect expected[] = {
        {mouse_parent, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0},
        {mouse_child, 12, 65, 40, 40, 5, 0, 0x20000000, 0, list[1].mouse_callback, 0},
        {mouse_close, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0},
        {mouse_end, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0},
    };
    EXPECT_TRUE(list[1].mouse_callback != nullptr);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&list[i], &expected[i], sizeof(MouseRect)), 0);
    }
}

// Which of the two names another party has registered before the gauge initializes.
struct Registered {
    bool ff1, ff2;
};

class BurnResetNames : public testing::TestWithParam<Registered> {};

TEST_P(BurnResetNames, ClicksToggleTheLeverAndWriteOnlyRegisteredNames) {
    const Registered registered = GetParam();
    PanelWithGauge p("burnreset", false);
    host::NamedVariables& named = p.panel.named();
    if (registered.ff1) named.provide("ff1", named_int32);
    if (registered.ff2) named.provide("ff2", named_int32);
    p.gauge.start();
    p.cycle();
    EXPECT_EQ(p.value(reset_lever), 0.0) << "the lever starts down";

    // A registered name holds `value`; a missing one stays missing (the gauge never registers).
    const auto expect_names = [&](double value) {
        EXPECT_EQ(named.read("ff1"), registered.ff1 ? std::optional(value) : std::nullopt);
        EXPECT_EQ(named.read("ff2"), registered.ff2 ? std::optional(value) : std::nullopt);
    };

    // Nothing is written before the first click.
    named.write("ff1", 7);
    named.write("ff2", 7);
    p.cycle();
    expect_names(7.0);

    for (const double position : {1.0, 0.0, 1.0}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(p.gauge.click(lever_x, lever_y));
        p.cycle();
        EXPECT_EQ(p.value(reset_lever), position);
        expect_names(position);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, BurnResetNames,
                         testing::Values(Registered{true, true}, Registered{false, false},
                                         Registered{true, false}, Registered{false, true}),
                         [](const auto& info) {
                             return std::string(info.param.ff1 ? "ff1" : "no_ff1") + "_" +
                                    (info.param.ff2 ? "ff2" : "no_ff2");
                         });

TEST(BurnReset, WritesA32BitIntegerAndNothingBeyond) {
    PanelWithGauge p("burnreset", false);
    // Storage of another gauge: a 32-bit integer followed by bytes the switch must not touch.
    struct Storage {
        int32_t value;
        uint32_t guard;
    } ff1{-1, 0xA5A5A5A5u}, ff2{-1, 0xA5A5A5A5u};
    p.panel.named().add("ff1", &ff1, named_int32);
    p.panel.named().add("ff2", &ff2, named_int32);
    p.gauge.start();

    ASSERT_TRUE(p.gauge.click(lever_x, lever_y));
    EXPECT_EQ(ff1.value, 1);
    EXPECT_EQ(ff2.value, 1);
    ASSERT_TRUE(p.gauge.click(lever_x, lever_y));
    EXPECT_EQ(ff1.value, 0);
    EXPECT_EQ(ff2.value, 0);
    EXPECT_EQ(ff1.guard, 0xA5A5A5A5u);
    EXPECT_EQ(ff2.guard, 0xA5A5A5A5u);
}

TEST(BurnReset, OnlyTheLeverAreaTakesClicks) {
    PanelWithGauge p("burnreset");
    struct Point {
        int32_t x, y;
        bool inside;
    };
    const Point points[] = {
        {12, 65, true},  {51, 104, true}, {11, 65, false}, {12, 64, false},
        {52, 80, false}, {20, 105, false}, {0, 0, false},  {25, 30, false},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(testing::Message() << point.x << "," << point.y);
        EXPECT_EQ(p.gauge.click(point.x, point.y), point.inside);
    }
    p.cycle();
    EXPECT_EQ(p.value(reset_lever), 0.0) << "two clicks inside leave the lever down";
}

TEST(BurnReset, LeverPositionSurvivesKillAndReinstall) {
    PanelWithGauge p("burnreset", false);
    p.panel.named().provide("ff1", named_int32);
    p.panel.named().provide("ff2", named_int32);
    p.gauge.start();
    ASSERT_TRUE(p.gauge.click(lever_x, lever_y));
    p.gauge.kill();
    EXPECT_FALSE(p.gauge.click(lever_x, lever_y)) << "no clicks while killed";

    p.gauge.start();
    p.cycle();
    EXPECT_EQ(p.value(reset_lever), 1.0);
    ASSERT_TRUE(p.gauge.click(lever_x, lever_y));
    EXPECT_EQ(p.panel.named().read("ff1"), 0.0);
    EXPECT_EQ(p.panel.named().read("ff2"), 0.0);
}

}  // namespace
