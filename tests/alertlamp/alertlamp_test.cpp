// The master warning light as the simulator sees it: the version-800 header and elements, its
// four exported names, refreshes only on service id 6, and the lamp decision.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

// Indices into the gauge's element list. Element 0 is the static face and element 1 is the
// two-state icon, whose value the tests read as the lamp.
constexpr size_t lamp_face = 0;
constexpr size_t lamp_light = 1;
// These are the two host-variable tokens the gauge refreshes. The lamp decision reads both values,
// and the tests write them through p.set before a refresh.
constexpr uint32_t token_285 = 0x285, token_272 = 0x272;

// Reading the header as GaugeHeader800 reaches both the common GaugeHeader inside it and the
// trailing reserved words, all of which must be zero.
TEST(AlertLamp, VersionEightHundredHeaderAndElements) {
    PanelWithGauge p("alertlamp");
    const auto& header800 = reinterpret_cast<const GaugeHeader800&>(p.gauge.header());
    const GaugeHeader& header = header800.header;
    EXPECT_EQ(header.header_version, 800u);
    EXPECT_STREQ(header.name, "alertlamp");
    EXPECT_EQ(header.nominal_width, 100u);
    // Address and f64 fields of the packed records are compared in place (EXPECT_TRUE), since
    // on 64-bit targets they sit on 4-byte boundaries where no reference may bind.
    EXPECT_TRUE(header.gauge_callback != nullptr);
    EXPECT_TRUE(std::all_of(std::begin(header800.reserved), std::end(header800.reserved),
                            [](uint32_t word) { return word == 0; }));

    // The mouse list lives in the header: outermost parent, closer, end; no callbacks.
    const MouseRect* list = header.mouse_rects;
    // ASSERT stops the test here, so the three entries below are never indexed through a null
    // list.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].rect_type, uint32_t(mouse_parent));
    EXPECT_EQ(list[0].box_width, 0);
    EXPECT_EQ(list[0].cursor, -1);
    EXPECT_EQ(list[0].help_id, 0u);
    EXPECT_EQ(list[1].rect_type, uint32_t(mouse_close));
    EXPECT_EQ(list[2].rect_type, uint32_t(mouse_end));
    // All three mouse entries carry no callback, compared in place like the other packed address
    // fields.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(list[i].mouse_callback == nullptr);

    // Exactly two elements, the face and the light, so the indices above are the only ones.
    ASSERT_EQ(p.gauge.elements().size(), 2u);
    const ElementHeader& face = *p.element(lamp_face).element;
    // The light is read through the ElementIcon800 layout. Its leading ElementHeader lets the loop
    // below check both elements with the same code.
    const auto& light = *reinterpret_cast<const ElementIcon800*>(p.element(lamp_light).element);
    EXPECT_EQ(face.kind, kind_static);
    EXPECT_EQ(light.header.kind, kind_icon);
    for (const ElementHeader* element : {&face, &light.header}) {
        EXPECT_EQ(element->bitmap_id, 0x100u);
        EXPECT_EQ(element->position_x, 0);
        EXPECT_EQ(element->position_y, 0);
        // Both elements share bitmap 0x100, position (0, 0) and image flags 0x83.
        EXPECT_EQ(element->image_flags, 0x83u);
        // Each element has its own list holding only the terminator.
        ASSERT_TRUE(element->failures != nullptr);
        EXPECT_EQ(element->failures->key, 0u);
        EXPECT_EQ(element->failures->action, 0u);
    }
    // The pointers differ, so the two elements do not share one failure list even though both
    // lists hold only the terminator.
    EXPECT_TRUE(face.failures != light.header.failures);
    EXPECT_EQ(light.source.token, 0u);
    EXPECT_TRUE(light.unused_callback == nullptr);
    // A state count of 2 matches the two lamp values, 0.0 and 1.0, that the later tests read.
    EXPECT_EQ(light.state_mode, 3u);
    EXPECT_EQ(light.state_count, 2u);
    EXPECT_TRUE(light.callback != nullptr);
    // The gauge's size equals the 49 by 31 of the alertlamp bitmaps.
    EXPECT_EQ(p.gauge.width(), 49);
    EXPECT_EQ(p.gauge.height(), 31);
    // Bitmap 0x101, one above the elements' id, is loaded as well.
    EXPECT_NE(p.gauge.bitmap(0x101), nullptr);
}

TEST(AlertLamp, ExportsBothRecordsUnderTheirSecondNames) {
    // RTLD_NOW resolves every symbol at load, so a broken module fails here. RTLD_LOCAL keeps its
    // names out of the global scope that later lookups share.
    void* module = dlopen(test_support::module_file("alertlamp").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    void* linkage = dlsym(module, "Linkage");
    void* import_table = dlsym(module, "ImportTable");
    ASSERT_NE(linkage, nullptr);
    ASSERT_NE(import_table, nullptr);
    // Each underscore-prefixed name must resolve to the same address as the plain one, giving the
    // four exported names two records.
    EXPECT_EQ(dlsym(module, "_Linkage"), linkage);
    EXPECT_EQ(dlsym(module, "_ImportTable"), import_table);

    const auto& records = *static_cast<const ModuleLinkage*>(linkage);
    EXPECT_EQ(records.module_id, 0x13u);
    EXPECT_EQ(records.linkage_version, 0x800u);
    // The gauge list holds one gauge followed by a null terminator.
    EXPECT_NE(records.gauges[0], nullptr);
    EXPECT_EQ(records.gauges[1], nullptr);
    dlclose(module);
}

TEST(AlertLamp, LifecycleMakesNoMouseOrBindingCalls) {
    // With false the fixture leaves the gauge unstarted, so the trace below covers start, one
    // cycle and kill from the beginning.
    PanelWithGauge p("alertlamp", false);
    std::vector<host::ServiceCall> trace;
    p.panel.set_trace(&trace);
    p.gauge.start();
    p.cycle();
    p.gauge.kill();
    // The trace is detached before it is read, so no later call appends to the vector.
    p.panel.set_trace(nullptr);

    std::vector<std::string> services;
    for (const auto& call : trace) services.push_back(call.service);
    for (const char* absent : {"install_mouse_rects", "register_mouse_rects", "unregister_mouse_rects",
                               "init_host_var", "init_named_var"}) {
        EXPECT_EQ(std::count(services.begin(), services.end(), absent), 0) << absent;
    }
    // Start produces the first three calls and kill the last one. The cycle in between produces
    // the two refreshes (0x285 then 0x272) followed by update, generate and plot.
    const std::vector<std::string> expected = {
        "query_elements",   "install_elements", "initialize_elements", "refresh_host_var", "refresh_host_var",
        "update_elements",  "generate_elements", "plot_elements",      "kill_elements",
    };
    EXPECT_EQ(services, expected);
}

// Every id but 6 leaves the records as they are; 6 refreshes 0x285, then 0x272.
class AlertLampService : public testing::TestWithParam<uint32_t> {};

TEST_P(AlertLampService, RefreshesOnlyOnSix) {
    const uint32_t id = GetParam();
    PanelWithGauge p("alertlamp");
    // These host values reach the gauge's records only through a refresh.
    p.set(token_285, 50.0);
    p.set(token_272, 50.0);

    std::vector<host::ServiceCall> trace;
    p.panel.set_trace(&trace);
    p.gauge.service_callback(id);
    // The trace is detached before update(), so only calls made by the service callback are
    // counted.
    p.panel.set_trace(nullptr);
    p.gauge.update();

    if (id == 6) {
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[0].service, "refresh_host_var");
        EXPECT_EQ(trace[0].b, token_285);
        EXPECT_EQ(trace[1].b, token_272);
        // After a refresh both records hold 50, which is not below 10, so the lamp is out.
        EXPECT_EQ(p.value(lamp_light), 0.0) << "fresh values of 50 put the lamp out";
    } else {
        EXPECT_TRUE(trace.empty());
        // Without a refresh the records keep their starting 0.0, which is low, so the lamp is lit.
        EXPECT_EQ(p.value(lamp_light), 1.0) << "records still hold 0.0";
    }
}

// The ids cover 0 to 13 on both sides of 6, plus 100 and the largest uint32_t.
INSTANTIATE_TEST_SUITE_P(Ids, AlertLampService,
                         testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 100u,
                                         0xFFFFFFFFu));

TEST(AlertLamp, OtherIdsKeepTheLastRefreshedValues) {
    PanelWithGauge p("alertlamp");
    p.set(token_285, 50.0);
    p.set(token_272, 50.0);
    p.cycle();
    EXPECT_EQ(p.value(lamp_light), 0.0);

    // The host value drops to 0, but none of the ids sent below refresh it.
    p.set(token_272, 0.0);
    for (uint32_t id : {0u, 5u, 7u, 12u, 13u}) p.gauge.service_callback(id);
    p.gauge.update();
    EXPECT_EQ(p.value(lamp_light), 0.0) << "still dark until the next service id 6";
    // A cycle issues service id 6 (the two refreshes in the lifecycle trace) and then updates, so
    // the 0.0 now reaches the lamp.
    p.cycle();
    EXPECT_EQ(p.value(lamp_light), 1.0);
}

// The lamp is dark only while both values are at least 10. NaN fails every comparison, so it
// lights the lamp. An infinite value of +inf counts as high, and -inf counts as low.
TEST(AlertLamp, LitWhileEitherValueIsLow) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v272, v285, lamp;
    };
    const Case cases[] = {
        {10.0, 10.0, 0.0}, {50.0, 50.0, 0.0},   {inf, inf, 0.0},        {9.99, 50.0, 1.0},
        {50.0, 9.99, 1.0}, {0.0, 0.0, 1.0},     {nan, 50.0, 1.0},       {50.0, nan, 1.0},
        {-inf, 50.0, 1.0}, {9.9999999, 10.0, 1.0}, {10.0, 9.9999999, 1.0},
    };
    PanelWithGauge p("alertlamp");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x272=" << c.v272 << " 0x285=" << c.v285);
        p.set(token_272, c.v272);
        p.set(token_285, c.v285);
        p.cycle();
        EXPECT_EQ(p.value(lamp_light), c.lamp);
        // The light stays visible in every case; only its value carries the decision.
        EXPECT_FALSE(p.hidden(lamp_light));
    }
}

TEST(AlertLamp, LitBeforeTheFirstRefresh) {
    PanelWithGauge p("alertlamp");
    p.set(token_285, 50.0);
    p.set(token_272, 50.0);
    p.gauge.update();
    // No refresh has happened yet, so the records still hold 0.0 and the lamp is lit despite the
    // host's 50s.
    EXPECT_EQ(p.value(lamp_light), 1.0);
}

}  // namespace
