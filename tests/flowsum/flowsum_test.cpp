// The fuel totalizer as the simulator sees it: its records, the order of its variable calls,
// the gated and slewed pointer, the pounds readout, the full-dial needle's click areas, and
// what install clears and keeps.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr size_t dial_face = 0;
constexpr size_t full_dial_needle = 1;
constexpr size_t quantity_pointer = 2;
constexpr size_t pounds_readout = 3;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The ten variables in the order they are bound and refreshed.
const std::vector<uintptr_t> variable_order = {0x87, 0xAA, 0x124, 0x12A, 0x130, 0x12F, 0x131, 0x126, 0x12C, 0x122};

// A panel with the power on and a capacity of `capacity` spread over the five capacity terms.
struct Totalizer : PanelWithGauge {
    explicit Totalizer(double capacity = 200.0) : PanelWithGauge("flowsum") {
        set(0x87, 28.0);
        set(0xAA, 28.0);
        set_capacity(capacity);
    }
    void set_capacity(double capacity) {
        set(0x122, capacity);
        for (uint32_t token : {0x124u, 0x126u, 0x12Au, 0x12Cu}) set(token, 0.0);
    }
    // Spread over the three quantity terms, so a missing term shows.
    void set_quantity(double quantity) {
        set(0x12F, quantity / 2);
        set(0x130, quantity / 4);
        set(0x131, quantity / 4);
    }
    double pointer() { return value(quantity_pointer); }
    std::string readout() { return element(pounds_readout).shown_text(); }
    double dial() { return value(full_dial_needle); }
};

std::vector<uintptr_t> tokens_of(const std::vector<host::ServiceCall>& trace, const std::string& service) {
    std::vector<uintptr_t> tokens;
    for (const auto& call : trace)
        if (call.service == service) tokens.push_back(call.b);
    return tokens;
}

TEST(FlowSum, ElementTreeAsListed) {
    Totalizer p;
    const GaugeHeader& header = p.gauge.header();
    EXPECT_EQ(header.header_version, 610u);
    EXPECT_STREQ(header.name, "flowsum");
    EXPECT_EQ(header.nominal_width, 200u);
    // Address and f64 fields of the packed records are compared in place (EXPECT_TRUE), since
    // on 64-bit targets they sit on 4-byte boundaries where no reference may bind.
    EXPECT_TRUE(header.mouse_rects == nullptr);
    EXPECT_TRUE(header.gauge_callback == nullptr);
    ASSERT_EQ(p.gauge.elements().size(), 4u);
    EXPECT_EQ(p.gauge.width(), 200);
    EXPECT_EQ(p.gauge.height(), 200);

    struct Expected {
        uint32_t kind, bitmap;
        int32_t x, y, offset_x, offset_y;
        bool needle_failures;
    };
    const Expected expected[] = {
        {kind_static, 0x1000, 0, 0, 0, 0, false},
        {kind_needle, 0x3000, 100, 100, 100, 100, true},
        {kind_needle, 0x2000, 100, 100, 28, 5, true},
        {kind_string, no_bitmap, 77, 121, 0, 0, false},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ElementHeader& e = *p.element(i).element;
        EXPECT_EQ(e.kind, expected[i].kind);
        EXPECT_EQ(e.bitmap_id, expected[i].bitmap);
        EXPECT_EQ(e.position_x, expected[i].x);
        EXPECT_EQ(e.position_y, expected[i].y);
        EXPECT_EQ(e.offset_x, expected[i].offset_x);
        EXPECT_EQ(e.offset_y, expected[i].offset_y);
        EXPECT_EQ(e.image_flags, 0x7u);
        if (expected[i].needle_failures) {
            ASSERT_TRUE(e.failures != nullptr);
            EXPECT_EQ(e.failures[0].key, 1u);
            EXPECT_EQ(e.failures[0].action, 3u);
            EXPECT_EQ(e.failures[1].key, 0u);
        } else {
            EXPECT_TRUE(e.failures == nullptr);
        }
    }

    const auto& dial_needle = *reinterpret_cast<const ElementNeedle*>(p.element(full_dial_needle).element);
    const auto& pointer = *reinterpret_cast<const ElementNeedle*>(p.element(quantity_pointer).element);
    EXPECT_TRUE(dial_needle.header.failures == pointer.header.failures) << "one shared list";
    for (const ElementNeedle* needle : {&dial_needle, &pointer}) {
        EXPECT_EQ(needle->source.token, 0x05u);
        EXPECT_TRUE(needle->callback != nullptr);
        EXPECT_EQ(needle->needle_point_x, 44);
        EXPECT_EQ(needle->needle_point_y, 95);
        EXPECT_EQ(needle->turn_limit, 0);
    }
    EXPECT_TRUE(dial_needle.points == nullptr);
    EXPECT_EQ(dial_needle.point_count, 0u);
    ASSERT_EQ(pointer.point_count, 5u);
    const NonlinearityPoint table[] = {
        {44, 95, 0.0, 0.0}, {62, 60, 25.0, 0.0}, {99, 44, 50.0, 0.0}, {137, 60, 75.0, 0.0}, {154, 95, 100.0, 0.0}};
    EXPECT_EQ(std::memcmp(pointer.points, table, sizeof table), 0);

    const auto& readout = *reinterpret_cast<const ElementString*>(p.element(pounds_readout).element);
    EXPECT_EQ(readout.sources[0].token, 0xB1u);
    EXPECT_EQ(readout.sources[1].token, 0u);
    EXPECT_EQ(readout.sources[2].token, 0u);
    EXPECT_TRUE(readout.source_callbacks[0] != nullptr);
    EXPECT_TRUE(readout.source_callbacks[1] == nullptr);
    EXPECT_TRUE(readout.source_callbacks[2] == nullptr);
    EXPECT_TRUE(readout.text_callback != nullptr);
    EXPECT_EQ(readout.box_width, 45);
    EXPECT_EQ(readout.box_height, 19);
    EXPECT_EQ(readout.text_colour, 0x00FFFFFFu);
    EXPECT_EQ(readout.back_colour, 0u);
    EXPECT_EQ(readout.highlight_colour, 0x005C5C5Cu);
    const char face[32] = "Century Gothic";
    EXPECT_EQ(std::memcmp(readout.font_face, face, sizeof face), 0);
    EXPECT_EQ(readout.font_weight, 400u);
    EXPECT_EQ(readout.font_charset, 1u);
    EXPECT_EQ(readout.text_format, 0x25u);
    EXPECT_EQ(readout.text_length, 5u);
}

TEST(FlowSum, BindsThenRefreshesItsTenVariablesInOrder) {
    PanelWithGauge p("flowsum", false);
    std::vector<host::ServiceCall> trace;
    p.panel.set_trace(&trace);
    p.gauge.start();
    EXPECT_EQ(tokens_of(trace, "init_host_var"), variable_order);
    // Bound after install_elements and before the mouse calls.
    std::vector<std::string> services;
    for (const auto& call : trace)
        if (services.empty() || services.back() != call.service) services.push_back(call.service);
    const std::vector<std::string> install = {"query_elements", "install_elements", "init_host_var",
                                              "install_mouse_rects", "register_mouse_rects", "initialize_elements"};
    EXPECT_EQ(services, install);

    trace.clear();
    p.gauge.update();
    // The readout refreshes its three terms from inside update_elements, then the update all ten.
    std::vector<uintptr_t> expected = {0x130, 0x12F, 0x131};
    expected.insert(expected.end(), variable_order.begin(), variable_order.end());
    EXPECT_EQ(tokens_of(trace, "refresh_host_var"), expected);
    EXPECT_EQ(trace.front().service, "update_elements");
    p.panel.set_trace(nullptr);
}

TEST(FlowSum, PointerForcedToEOnlyWhileBothPowerValuesAreLow) {
    struct Case {
        double v87, vaa;
        bool forced;
    };
    const Case cases[] = {
        {9.9, 9.9, true},    {0.0, 0.0, true},   {9.9, 10.0, false}, {10.0, 9.9, false},
        {10.0, 10.0, false}, {50.0, 0.0, false}, {nan, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x87=" << c.v87 << " 0xAA=" << c.vaa);
        Totalizer p;
        p.set_quantity(60.0);  // 30 percent of 200
        p.cycle(40);
        ASSERT_EQ(p.pointer(), 30.0);

        p.set(0x87, c.v87);
        p.set(0xAA, c.vaa);
        p.cycle(20);
        // The first of these updates still follows the old target.
        EXPECT_EQ(p.pointer(), c.forced ? 11.0 : 30.0) << "one percent per update toward E";
        p.cycle(20);
        EXPECT_EQ(p.pointer(), c.forced ? 0.0 : 30.0);
        EXPECT_EQ(p.readout(), "00396") << "the readout is not gated";
    }
}

TEST(FlowSum, PointerSlewsOnePercentPerUpdateAndRestsBelowTheTarget) {
    struct Case {
        double quantity, rest;
    };
    // Capacity 200: 101 is 50.5 percent, 200 is full, 0 is empty.
    const Case cases[] = {{101.0, 50.0}, {200.0, 100.0}, {0.0, 0.0}, {300.0, 150.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantity);
        Totalizer p;
        p.set_quantity(c.quantity);
        p.cycle();
        EXPECT_EQ(p.pointer(), 0.0) << "the first update sees the target install cleared";
        double last = 0.0;
        for (int i = 0; i < 200; ++i) {
            p.cycle();
            const double now = p.pointer();
            ASSERT_EQ(now, std::floor(now)) << "whole values only";
            ASSERT_LE(std::fabs(now - last), 1.0);
            last = now;
        }
        EXPECT_EQ(p.pointer(), c.rest);
        p.cycle();
        EXPECT_EQ(p.pointer(), c.rest) << "and stays there";
    }
}

TEST(FlowSum, PointerRunsBackDownWhenTheTargetFalls) {
    Totalizer p;
    p.set_quantity(200.0);
    p.cycle(110);
    ASSERT_EQ(p.pointer(), 100.0);
    p.set_quantity(100.0);
    p.cycle(10);
    EXPECT_EQ(p.pointer(), 91.0);  // the first of the ten still chased the old target
    p.cycle(50);
    EXPECT_EQ(p.pointer(), 50.0);
}

// A capacity sum of 0 reads E rather than an infinite target; a capacity or quantity that is
// not a number gives a target the slew's strict comparisons never move toward, so the pointer
// holds where it was.
TEST(FlowSum, NoCapacityReadsEmptyAndAnUndefinedTargetHoldsThePointer) {
    struct Case {
        double capacity, quantity, pointer;
    };
    const Case cases[] = {{0.0, 60.0, 0.0}, {-0.0, 60.0, 0.0}, {nan, 60.0, 30.0}, {200.0, nan, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", quantity " << c.quantity);
        Totalizer p;
        p.set_quantity(60.0);
        p.cycle(40);
        ASSERT_EQ(p.pointer(), 30.0);

        p.set_capacity(c.capacity);
        p.set_quantity(c.quantity);
        p.cycle(80);
        EXPECT_EQ(p.pointer(), c.pointer);
        if (c.quantity == 60.0) {
            EXPECT_EQ(p.readout(), "00396") << "the readout does not depend on capacity";
        }
    }
    // Capacity terms that cancel out are no capacity either.
    Totalizer p;
    p.set_quantity(60.0);
    p.set(0x124, 50.0);
    p.set(0x122, -50.0);
    p.cycle(40);
    EXPECT_EQ(p.pointer(), 0.0);
}

TEST(FlowSum, PoundsReadout) {
    struct Case {
        double quantity;
        const char* text;
    };
    const Case cases[] = {
        {187.06, "01234"},          // 1234.88 pounds, truncated
        {0.0, "00000"},
        {0.1, "00000"},             // 0.66 pounds
        {15148.0, "99999"},         // 99999.5 pounds: the largest figure shown
        {15149.0, "99999"},         // 100006 pounds: beyond five digits
        {1.0e9, "99999"},
        {inf, "99999"},
        {-0.1, "00000"},            // -0.66 pounds, truncated toward zero
        {-10.0, "-0066"},           // -66.015 pounds: a sign and four digits fit
        {-187.06, "-1234"},
        {-1514.7, "-9999"},         // -9999.3 pounds: the lowest figure shown
        {-1514.8, "-9999"},         // -10000.0 pounds: beyond five characters
        {-1.0e9, "-9999"},
        {-inf, "-9999"},
        {nan, "00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantity);
        Totalizer p;
        p.set_quantity(c.quantity);
        p.cycle();
        EXPECT_EQ(p.readout(), c.text);
        EXPECT_EQ(p.element(pounds_readout).text.size(), 6u) << "the host's buffer: five characters and NUL";
    }
}

TEST(FlowSum, ReadoutSourceFollowsThePreviousText) {
    Totalizer p;
    p.set_quantity(187.06);
    p.cycle();
    const double pounds = 187.06 * 6.6015;
    EXPECT_EQ(p.value(pounds_readout), 0.0) << "the source channel runs before the first text";
    EXPECT_NEAR(p.element(pounds_readout).text_value, pounds, 1e-9);
    p.cycle();
    EXPECT_EQ(p.value(pounds_readout), double(float(pounds))) << "kept as a 32-bit float";
}

TEST(FlowSum, DialHalvesTurnTheFullDialNeedleByHalfSteps) {
    struct Click {
        int32_t x, y;
        double turn;  // change of the full-dial needle; 0 when no area takes it
        int32_t cursor;
    };
    const Click clicks[] = {
        {0, 0, -0.5, 2},    {99, 199, -0.5, 2}, {100, 50, 0.0, 0},  {101, 0, 0.5, 1},
        {199, 199, 0.5, 1}, {200, 50, 0.0, 0},  {50, 200, 0.0, 0},
    };
    Totalizer p;
    double turn = 0.0;
    for (const Click& c : clicks) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const auto hit = p.gauge.hit(c.x, c.y, 0x20200000);
        ASSERT_EQ(hit.has_value(), c.turn != 0.0);
        if (hit) {
            EXPECT_EQ(hit->rect->cursor, c.cursor);
            EXPECT_EQ(hit->rect->mouse_flags, 0x20200000u);
            EXPECT_TRUE(p.gauge.click(c.x, c.y));
        }
        turn += c.turn;
        p.cycle();
        EXPECT_EQ(p.dial(), turn);
    }
    // No limit in either direction.
    for (int i = 0; i < 1000; ++i) p.gauge.click(150, 100);
    p.cycle();
    EXPECT_EQ(p.dial(), turn + 500.0);
    for (int i = 0; i < 3000; ++i) p.gauge.click(50, 100);
    p.cycle();
    EXPECT_EQ(p.dial(), turn - 1000.0);
}

TEST(FlowSum, ReinstallRestartsThePointerButKeepsDialTurnAndPounds) {
    Totalizer p(400.0);
    p.set_quantity(187.06);  // 46.765 percent
    for (int i = 0; i < 3; ++i) p.gauge.click(150, 100);
    p.cycle(60);
    ASSERT_EQ(p.pointer(), 46.0);
    ASSERT_EQ(p.dial(), 1.5);

    p.gauge.kill();
    EXPECT_FALSE(p.gauge.mouse_registered());
    EXPECT_FALSE(p.gauge.click(150, 100));
    p.gauge.start();
    p.cycle();
    EXPECT_EQ(p.pointer(), 0.0) << "install clears the shown and target percentages";
    EXPECT_EQ(p.dial(), 1.5);
    EXPECT_EQ(p.value(pounds_readout), double(float(187.06 * 6.6015))) << "the last pounds survive";
    p.cycle(5);
    EXPECT_EQ(p.pointer(), 5.0);
}

}  // namespace
