// The host's panel services on their own, driven by the test module `probe`.
#include <gmock/gmock.h>

#include <algorithm>

#include "gauge.h"
#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

// Depth-first positions of the probe's elements.
enum ProbeElement { root, needle, label, slider, icon, moving, sprite };

std::vector<std::string> names_of(const std::vector<host::ServiceCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.service);
    return names;
}

TEST(Services, RoutinesCallTheirServicesInOrderWithArgumentsUntouched) {
    PanelWithGauge probe("probe", false);
    std::vector<host::ServiceCall> calls;
    probe.panel.set_trace(&calls);
    probe.gauge.query();
    probe.gauge.install(0xDEADBEEF);
    probe.gauge.initialize();
    probe.gauge.update();
    probe.gauge.generate(0x12345678);
    probe.gauge.draw();
    probe.gauge.kill();
    probe.panel.set_trace(nullptr);

    using testing::ElementsAre;
    EXPECT_THAT(names_of(calls),
                ElementsAre("query_elements", "install_elements", "install_mouse_rects", "register_mouse_rects",
                            "register_named_var", "register_named_var", "initialize_elements", "init_named_var",
                            "send_key_event", "update_elements", "refresh_host_var", "send_key_event",
                            "generate_elements", "plot_elements", "unregister_mouse_rects", "kill_elements",
                            "unregister_named_var", "unregister_named_var"));
    EXPECT_EQ(calls[1].b, 0xDEADBEEFu);
    EXPECT_EQ(calls[12].b, 0x12345678u);
    // Every element service got the root, the first entry of the header's elements array.
    const auto root_address = reinterpret_cast<uintptr_t>(probe.gauge.header().elements[0]);
    for (const auto& call : calls) {
        if (call.service.ends_with("_elements")) {
            EXPECT_EQ(call.a, root_address) << call.service;
        }
    }
}

TEST(Services, SizePointerIsTheRootImageRecordPlusFour) {
    PanelWithGauge probe("probe", false);
    std::vector<host::ServiceCall> calls;
    probe.panel.set_trace(&calls);
    probe.gauge.query();
    probe.gauge.install();
    probe.panel.set_trace(nullptr);
    const auto found = std::find_if(calls.begin(), calls.end(),
                                    [](const auto& call) { return call.service == "install_mouse_rects"; });
    ASSERT_NE(found, calls.end());
    // Packed records: address fields are read by copy, never bound by reference.
    const ImageRecord* image = reinterpret_cast<ElementStatic*>(probe.gauge.header().elements[0])->image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(found->c, reinterpret_cast<uintptr_t>(image) + 4);
    const auto* size = reinterpret_cast<const int32_t*>(found->c);
    EXPECT_EQ(size[0], 100);  // the root bitmap's width and height
    EXPECT_EQ(size[1], 80);
    EXPECT_EQ(probe.gauge.width(), 100);
    EXPECT_EQ(probe.gauge.height(), 80);
}

TEST(Services, EveryChannelOfEveryKindIsEvaluated) {
    PanelWithGauge probe("probe");
    for (auto [token, value] : {std::pair{0x10u, 1.5}, {0x11u, 2.0}, {0x12u, 3.0}, {0x13u, 4.0}, {0x14u, -0.5},
                                {0x15u, 6.0}, {0x16u, 7.0}, {0x17u, 8.0}})
        probe.set(token, value);
    probe.cycle();
    EXPECT_EQ(probe.value(needle), 1.5);
    EXPECT_EQ(probe.value(label), 4.0);  // source callback doubles its variable
    EXPECT_EQ(probe.element(label).shown_text(), "ABC");
    EXPECT_EQ(probe.element(label).text_value, 3.0);
    EXPECT_EQ(probe.value(slider, 0), 3.0);
    EXPECT_EQ(probe.value(slider, 1), 8.0);
    EXPECT_EQ(probe.value(icon), 7.0);  // token 0 with a callback: the callback's value
    EXPECT_EQ(probe.value(moving, 0), -0.5);
    EXPECT_EQ(probe.value(moving, 1), 7.0);
    EXPECT_EQ(probe.value(sprite, 0), 6.0);
    EXPECT_EQ(probe.value(sprite, 1), 7.0);
    EXPECT_EQ(probe.value(sprite, 2), 16.0);
    // A moving image and a sprite find their window masks at bitmap id + 3.
    ASSERT_NE(probe.element(sprite).mask, nullptr);
    EXPECT_EQ(probe.element(sprite).mask->width, 30);
}

// A channel reads the token its record holds at each update, wherever the host keeps that
// token: small ones in an array, the rest beside it.
TEST(Services, ChannelsReadTheTokenTheirRecordHoldsNow) {
    PanelWithGauge probe("probe");
    ModuleVar& source = reinterpret_cast<ElementNeedle*>(probe.element(needle).element)->source;
    for (auto [token, value] : {std::pair{0xFFFu, 1.25}, {0x1000u, 2.5}, {0x12345u, -3.0}, {0xFFFFFFFFu, 4.0},
                                {0x10u, 5.5}}) {
        SCOPED_TRACE(testing::Message() << "token 0x" << std::hex << token);
        probe.set(token, value);
        source.token = token;
        probe.cycle();
        EXPECT_EQ(probe.value(needle), value);
        EXPECT_EQ(double{source.value}, value);  // packed: read by copy
    }
    source.token = 0x54321;  // never set
    probe.cycle();
    EXPECT_EQ(probe.value(needle), 0.0);
}

TEST(Services, HiddenElementsAreStillEvaluated) {
    PanelWithGauge probe("probe");
    hide(*probe.element(needle).element);
    probe.set(0x10, 9.0);
    probe.cycle();
    EXPECT_TRUE(probe.hidden(needle));
    EXPECT_EQ(probe.value(needle), 9.0);
}

TEST(Services, MouseNestingReachesTheInnermostChildRelativeToItsBox) {
    PanelWithGauge probe("probe");
    struct Case {
        int32_t x, y;
        uint32_t event, value;
    };
    for (const Case& c : {Case{15, 12, 0xE101, 5 * 1000 + 2},  // first parent's child
                          Case{47, 18, 0xE102, 2 * 1000 + 3},  // second parent: child at (45, 15)
                          Case{42, 12, 0xE109, 42 * 1000 + 12},  // inside the second parent, outside its child
                          Case{99, 0, 0xE109, 99 * 1000},
                          // Overlapping areas at one depth: the first in list order takes the click.
                          Case{85, 5, 0xE109, 85 * 1000 + 5}}) {
        SCOPED_TRACE(testing::Message() << "click at " << c.x << "," << c.y);
        probe.panel.clear_key_events();
        ASSERT_TRUE(probe.gauge.click(c.x, c.y));
        ASSERT_EQ(probe.panel.key_events().size(), 1u);
        EXPECT_EQ(probe.panel.key_events()[0].id, c.event);
        EXPECT_EQ(probe.panel.key_events()[0].value, c.value);
    }
    // An area that does not take the event's mouse flags is passed over.
    probe.panel.clear_key_events();
    probe.gauge.click(75, 75);
    ASSERT_EQ(probe.panel.key_events().size(), 1u);
    EXPECT_EQ(probe.panel.key_events()[0].id, 0xE109u);
    probe.panel.clear_key_events();
    EXPECT_TRUE(probe.gauge.click(75, 75, mouse_lever_event));
    EXPECT_EQ(probe.panel.key_events()[0].id, 0xE103u);
    // Outside every area, and after kill, nothing is called.
    EXPECT_FALSE(probe.gauge.click(150, 150));
    probe.gauge.kill();
    EXPECT_FALSE(probe.gauge.click(15, 12));
}

TEST(Services, NamedVariablesByTypeAndUnknownNames) {
    PanelWithGauge probe("probe");
    auto& named = probe.panel.named();
    ASSERT_TRUE(named.has("PROBE_INT"));
    ASSERT_TRUE(named.has("PROBE_REAL"));
    EXPECT_EQ(named.find("PROBE_INT")->type, named_int32);
    EXPECT_EQ(named.find("PROBE_REAL")->type, named_float64);
    EXPECT_TRUE(named.write("PROBE_INT", 3.9));
    EXPECT_TRUE(named.write("PROBE_REAL", 3.9));
    EXPECT_EQ(named.read("PROBE_INT"), 3.0);
    EXPECT_EQ(named.read("PROBE_REAL"), 3.9);
    EXPECT_FALSE(named.write("NO_SUCH_NAME", 1.0));
    EXPECT_EQ(named.read("NO_SUCH_NAME"), std::nullopt);
    // init_named_var left the pointer of an unknown name null.
    ASSERT_FALSE(probe.panel.key_events().empty());
    EXPECT_EQ(probe.panel.key_events()[0].id, 0xE001u);
    EXPECT_EQ(probe.panel.key_events()[0].value, 1u);
    probe.gauge.kill();
    EXPECT_FALSE(named.has("PROBE_INT"));
    EXPECT_FALSE(named.has("PROBE_REAL"));
}

TEST(Services, RefreshWorksOnANeverBoundRecord) {
    PanelWithGauge probe("probe");
    probe.set(0x30, 42.0);
    probe.cycle();
    const auto& events = probe.panel.key_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, 0xE002u);
    EXPECT_EQ(events.back().value, 42u);
}

TEST(Services, KillThenInstallAgainRebuildsTheTree) {
    PanelWithGauge probe("probe");
    probe.cycle();
    probe.gauge.kill();
    EXPECT_FALSE(probe.gauge.installed());
    const ImageRecord* image = reinterpret_cast<ElementStatic*>(probe.gauge.header().elements[0])->image;
    EXPECT_EQ(image, nullptr);
    probe.gauge.install();
    probe.gauge.initialize();
    probe.set(0x10, 2.5);
    probe.cycle();
    EXPECT_EQ(probe.value(needle), 2.5);
    EXPECT_TRUE(probe.gauge.click(15, 12));
}

}  // namespace
