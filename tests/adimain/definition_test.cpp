// The instrument as the simulator receives it: the element tree, the calls of install,
// update and kill, and the three named variables it publishes.
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "adimain_fixture.h"
#include "gauge.h"

namespace {

using namespace adimain_test;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The tokens an element's channels carry, in record order.
std::vector<uint32_t> channel_tokens(const ElementHeader* element) {
    switch (element->kind) {
    case kind_needle:
        return {reinterpret_cast<const ElementNeedle*>(element)->source.token};
    case kind_icon:
        return {reinterpret_cast<const ElementIcon*>(element)->source.token};
    case kind_slider: {
        const auto* slider = reinterpret_cast<const ElementSlider*>(element);
        return {slider->x.source.token, slider->y.source.token};
    }
    case kind_moving_image: {
        const auto* moving = reinterpret_cast<const ElementMovingImage*>(element);
        return {moving->x.source.token, moving->y.source.token};
    }
    case kind_sprite: {
        const auto* sprite = reinterpret_cast<const ElementSprite*>(element);
        return {sprite->x.source.token, sprite->y.source.token, sprite->rotation.source.token};
    }
    case kind_string: {
        const auto* string = reinterpret_cast<const ElementString*>(element);
        return {string->sources[0].token, string->sources[1].token, string->sources[2].token};
    }
    default:
        return {};
    }
}

struct ElementRow {
    const char* name;
    uint32_t kind;
    uint32_t bitmap_id;
    int32_t x, y;
    uint32_t image_flags;
    std::vector<uint32_t> tokens;  // also those a callback ignores
    size_t children;
};

const ElementRow element_rows[] = {
    {"adi_background", kind_static, 0x1000, 0, 0, 0x4003, {}, 1},
    {"inclinometer_tube", kind_static, 0x6200, 107, 273, 0x4001, {}, 1},
    {"inclinometer_ball", kind_moving_image, 0x6100, 112, 282, 0x4003, {0x45, 0x45}, 1},
    {"pitch_knob", kind_icon, 0x5600, 250, 249, 0x4003, {0}, 1},
    {"dh_light", kind_icon, 0x6000, 237, 11, 0x4003, {0x4a}, 1},
    {"ga_light", kind_icon, 0x5900, 18, 11, 0x4003, {0x7c}, 1},
    {"test_button", kind_icon, 0x5500, 11, 259, 0x4003, {0x4a}, 1},
    {"attitude_sphere", kind_sprite, 0x2000, 23, 25, 0x4001, {0, 0x4e, 0x50}, 13},
    {"fast_label", kind_string, no_bitmap, 30, 78, 0x2, {0x3d, 0, 0}, 0},
    {"slow_label", kind_string, no_bitmap, 30, 213, 0x2, {0x3d, 0, 0}, 0},
    {"att_flag", kind_icon, 0x4000, 167, 70, 0x4003, {0x80}, 0},
    {"spd_flag", kind_icon, 0x6300, 63, 70, 0x4003, {0x80}, 0},
    {"fd_flag", kind_icon, 0x6350, 167, 190, 0x4003, {0x80}, 0},
    {"rising_runway", kind_slider, 0x4500, 78, 186, 0x4003, {0, 0x29}, 0},
    {"speed_pointer", kind_slider, 0x5803, 18, 144, 0x4003, {0, 0x3d}, 0},
    {"aircraft_symbol", kind_slider, 0x3500, 78, 151, 0x4003, {0, 0x4a}, 0},
    {"glideslope_pointer", kind_slider, 0x5700, 252, 151, 0x4003, {0, 0x29}, 0},
    {"pitch_bar", kind_slider, 0x5000, 71, 151, 0x4003, {0, 0x29}, 0},
    {"localizer_pointer", kind_slider, 0x5800, 145, 245, 0x4003, {0x28, 0}, 0},
    {"roll_bar", kind_slider, 0x1500, 146, 86, 0x4003, {0x28, 0}, 0},
    {"bank_pointer", kind_needle, 0x1200, 151, 145, 0x4003, {0x4f}, 0},
};

// The tree as installed: eight elements in a chain, thirteen under the sphere, each record
// as the simulator reads it, and the facts naming them in the same order.
TEST(AdimainDefinition, TreeMatchesTheNamedElementsInDepthFirstOrder) {
    AdiPanel adi;
    ASSERT_EQ(adi.gauge.elements().size(), std::size(element_rows));
    ASSERT_EQ(element_indices().size(), std::size(element_rows));
    for (const ElementRow& row : element_rows) {
        SCOPED_TRACE(row.name);
        const host::ElementNode& node = adi.at(row.name);
        const ElementHeader& element = *node.element;
        EXPECT_EQ(element.kind, row.kind);
        EXPECT_EQ(element.bitmap_id, row.bitmap_id);
        EXPECT_EQ(element.position_x, row.x);
        EXPECT_EQ(element.position_y, row.y);
        EXPECT_EQ(element.image_flags & ~image_hidden, row.image_flags);
        EXPECT_EQ(element.gauge, &adi.gauge.header());
        EXPECT_EQ(channel_tokens(&element), row.tokens);
        if (row.kind == kind_string) {
            EXPECT_EQ(element.failures, nullptr);
        } else {
            ASSERT_NE(element.failures, nullptr);
            EXPECT_EQ(element.failures[0].key, 8u);
            EXPECT_EQ(element.failures[0].action, 0u);
            EXPECT_EQ(element.failures[1].key, 0u);
            EXPECT_EQ(element.failures, adi.at("adi_background").element->failures);  // one shared list
        }
        EXPECT_EQ(node.children.size(), row.children);
    }
    EXPECT_EQ(adi.gauge.width(), 302);
    EXPECT_EQ(adi.gauge.header().nominal_width, 302u);
}

std::vector<uint32_t> refreshed_tokens(const std::vector<host::ServiceCall>& calls) {
    std::vector<uint32_t> tokens;
    for (const auto& call : calls)
        if (call.service == "refresh_host_var") tokens.push_back(static_cast<uint32_t>(call.b));
    return tokens;
}

const std::vector<uint32_t> table_order = {0x87, 0xaa, 0x2b, 0x2c, 0x49, 0x02, 0x3d, 0x74, 0x51,
                                           0x6b, 0x50, 0x4d, 0x41, 0x28, 0x2d, 0x29, 0x31, 0x2e};

// Install binds every variable before the mouse calls and publishes the three names after
// them, with their own storage and type codes.
TEST(AdimainDefinition, InstallBindsVariablesThenMouseThenNamedVariables) {
    AdiPanel adi;
    adi.gauge.kill();
    std::vector<host::ServiceCall> calls;
    adi.panel.set_trace(&calls);
    adi.gauge.install();
    adi.panel.set_trace(nullptr);

    std::vector<std::string> services;
    std::vector<uint32_t> bound;
    for (const auto& call : calls) {
        if (call.service == "init_host_var") {
            bound.push_back(static_cast<uint32_t>(call.b));
        } else {
            services.push_back(call.service);
        }
    }
    EXPECT_EQ(bound, table_order);
    EXPECT_THAT(services, ElementsAre("install_elements", "install_mouse_rects", "register_mouse_rects",
                                      "register_named_var", "register_named_var", "register_named_var"));
    ASSERT_EQ(calls.size(), 3u + table_order.size() + 3u);
    EXPECT_EQ(calls[1].service, "init_host_var");
    EXPECT_EQ(calls[table_order.size() + 1].service, "install_mouse_rects");

    const std::pair<const char*, uint32_t> names[] = {{"FD_XBAR", 0x13}, {"ADI_DH", 0x13}, {"FD_TRIM", 0x21}};
    for (size_t i = 0; i < 3; ++i) {
        const host::ServiceCall& call = calls[calls.size() - 3 + i];
        EXPECT_STREQ(reinterpret_cast<const char*>(call.c), names[i].first);
        EXPECT_EQ(call.b, names[i].second);
        const host::NamedVariable* named = adi.panel.named().find(names[i].first);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(named->storage), call.a);
        EXPECT_EQ(adi.panel.named().read(names[i].first), 0.0);
    }
}

// Kill releases the mouse list and the elements, then withdraws exactly the three names.
TEST(AdimainDefinition, KillUnregistersExactlyTheThreeNamesAfterTheElements) {
    AdiPanel adi;
    adi.panel.named().provide("ff1", named_int32);  // someone else's name stays
    std::vector<host::ServiceCall> calls;
    adi.panel.set_trace(&calls);
    adi.gauge.kill();
    adi.panel.set_trace(nullptr);

    std::vector<std::string> services;
    std::vector<std::string> withdrawn;
    for (const auto& call : calls) {
        services.push_back(call.service);
        if (call.service == "unregister_named_var") withdrawn.emplace_back(reinterpret_cast<const char*>(call.a));
    }
    EXPECT_THAT(services, ElementsAre("unregister_mouse_rects", "kill_elements", "unregister_named_var",
                                      "unregister_named_var", "unregister_named_var"));
    EXPECT_THAT(withdrawn, ElementsAre("FD_XBAR", "ADI_DH", "FD_TRIM"));
    EXPECT_FALSE(adi.panel.named().has("FD_XBAR"));
    EXPECT_FALSE(adi.panel.named().has("ADI_DH"));
    EXPECT_FALSE(adi.panel.named().has("FD_TRIM"));
    EXPECT_TRUE(adi.panel.named().has("ff1"));
}

// In one cycle: the callbacks refresh what they read (the two flag callbacks refresh
// nothing), then the update refreshes every variable in table order and the height again.
TEST(AdimainDefinition, UpdateRefreshesCallbackVariablesThenTheTableThenTheHeight) {
    AdiPanel adi;
    std::vector<host::ServiceCall> calls;
    adi.panel.set_trace(&calls);
    adi.cycle();
    adi.panel.set_trace(nullptr);

    std::vector<uint32_t> expected = {
        0x87, 0xaa,                          // sphere pitch
        0x87, 0xaa,                          // sphere roll
        0x49, 0x02,                          // rising runway
        0x3d, 0x74,                          // speed pointer
        0x4d, 0x41, 0x29, 0x31, 0x2e,        // pitch bar
        0x51, 0x6b, 0x50, 0x28, 0x2d, 0x31,  // roll bar
        0x87, 0xaa,                          // bank pointer
    };
    expected.insert(expected.end(), table_order.begin(), table_order.end());
    expected.insert(expected.end(), {0x49, 0x02});
    EXPECT_EQ(refreshed_tokens(calls), expected);
}

// The outside gauge's writes land in the gauge's storage and the gauge leaves them alone.
TEST(AdimainDefinition, NamedVariablesAreOnlyRead) {
    AdiPanel adi;
    adi.mode(3);
    adi.decision_height(2);
    adi.trim(-2.5);
    adi.cycle(5);
    EXPECT_EQ(adi.panel.named().read("FD_XBAR"), 3.0);
    EXPECT_EQ(adi.panel.named().read("ADI_DH"), 2.0);
    EXPECT_EQ(adi.panel.named().read("FD_TRIM"), -2.5);
}

// The constant channels, the inclinometer ball and the labels, which write their letters
// whatever the airspeed and hand back their argument.
TEST(AdimainDefinition, PlainChannelsAndLabels) {
    AdiPanel adi;
    adi.set(ball, -31.5);
    adi.set(airspeed, 123.0);
    adi.cycle();
    EXPECT_EQ(adi.shown_value("inclinometer_ball", x), -31.5);
    EXPECT_EQ(adi.shown_value("inclinometer_ball", y), 1.0);
    EXPECT_EQ(adi.shown_value("test_button"), 0.0);
    EXPECT_EQ(adi.shown_value("aircraft_symbol", y), 0.0);
    EXPECT_EQ(adi.shown_value("pitch_knob"), 0.0);
    EXPECT_EQ(adi.at("fast_label").shown_text(), "F");
    EXPECT_EQ(adi.at("slow_label").shown_text(), "S");
    EXPECT_EQ(adi.at("fast_label").text_value, 123.0);
    EXPECT_EQ(adi.at("slow_label").text_value, 123.0);
}

// Between the two knob halves nothing answers; both halves and the test button do.
TEST(AdimainDefinition, MouseAreas) {
    AdiPanel adi;
    EXPECT_TRUE(adi.gauge.click(12, 260));   // test button, top-left corner
    EXPECT_TRUE(adi.gauge.click(284, 249));  // knob up, bottom-right corner
    EXPECT_TRUE(adi.gauge.click(265, 270));  // knob down, top-left corner
    EXPECT_FALSE(adi.gauge.click(275, 260)); // the knob's middle
    EXPECT_FALSE(adi.gauge.click(150, 150));
    EXPECT_EQ(adi.gauge.mouse_list()[0].help_id, 0xA505u);
}

}  // namespace
