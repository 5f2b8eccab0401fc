// Each gauge's facts against its module: the variables it claims to read are exactly those it
// reads over runs that reach every path; its areas are its mouse records; its elements are its
// tree, and every picture its icons showed on the way has a meaning; its key events and named
// variables are those it used.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_mapping.h"
#include "overlay.h"
#include "reference.h"
#include "test_support.h"

namespace {

using test_support::module_file;

// One run: the variables set before the gauge starts, then a click in each area, in list
// order or backwards (a fire panel's pull must come before the turn that puts the fire out).
struct Inputs {
    std::map<uint32_t, double> set{};
    bool backwards = false;
};

// The runs that together take each gauge through every path it reads a variable on, sends a
// key event on or shows a picture on; a gauge not listed gets one run from zero values.
const std::map<std::string, std::vector<Inputs>> runs = {
    {"adimain", {{}, {{{0x87, 28}, {0x2B, 1}, {0x2C, 1}}}}},
    {"extinguisher",
     {{{{0x4A, 28600}, {0x51, 262}, {0x05, 10}, {0x88, 300}}, true},
      {{{0x4A, 28600}, {0x51, 262}, {0x05, 40}, {0xAB, 300}}, true},
      {}}},
    {"limitsel", {{{{0x7B, 1}}}}},
    {"powerlevers", {{}}},
    {"gearlights", {{{{0x14C, 10000}, {0x14B, 1}}}, {}}},
    {"flowsum", {{{{0x12F, 100}, {0x122, 400}, {0x87, 28}}}}},
    {"traffic", {{}}},
    {"lubelevel", {{{{0x0A, 1}, {0x2F1, 28}, {0x284, 100}}}, {}}},
    {"burnreset", {{}}},
    {"alertlamp", {{{{0x285, 50}, {0x272, 50}}}, {}}},
};

// The tokens an element tree's channels carry: the host reads each of them every update.
void channel_tokens(const host::Gauge& gauge, std::set<uint32_t>& tokens) {
    auto add = [&](const ModuleVar& source) {
        if (source.token) tokens.insert(source.token);
    };
    for (const auto& node : gauge.elements()) {
        ElementHeader* element = node->element;
        if (element->kind == kind_needle) add(reinterpret_cast<ElementNeedle*>(element)->source);
        if (element->kind == kind_string)
            for (const ModuleVar& source : reinterpret_cast<ElementString*>(element)->sources) add(source);
        if (element->kind == kind_slider)
            for (const auto* axis : {&reinterpret_cast<ElementSlider*>(element)->x, &reinterpret_cast<ElementSlider*>(element)->y})
                add(axis->source);
        if (element->kind == kind_icon)
            add(gauge.version() == header_version_800 ? reinterpret_cast<ElementIcon800*>(element)->source
                                                       : reinterpret_cast<ElementIcon*>(element)->source);
        if (element->kind == kind_moving_image)
            for (const auto* axis : {&reinterpret_cast<ElementMovingImage*>(element)->x, &reinterpret_cast<ElementMovingImage*>(element)->y})
                add(axis->source);
        if (element->kind == kind_sprite)
            for (const auto* channel : {&reinterpret_cast<ElementSprite*>(element)->x, &reinterpret_cast<ElementSprite*>(element)->y,
                                        &reinterpret_cast<ElementSprite*>(element)->rotation})
                add(channel->source);
    }
}

// What a gauge did over its runs, as the simulator sees it.
struct Seen {
    std::set<uint32_t> tokens, key_events;
    std::set<std::string> named;
    std::set<std::pair<size_t, double>> icon_values;  // element index, value
};

class GaugeFacts : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_NE(reference(), nullptr) << "no facts for " << GetParam();
        observe::write_shared_word("LIMITSELMAP", 1);
    }
    void TearDown() override { observe::remove_shared_memory("LIMITSELMAP"); }

    const bench::GaugeReference* reference() { return bench::find_reference(GetParam()); }

    void note_icons(const host::Gauge& gauge, Seen& seen) {
        for (const auto& node : gauge.elements())
            if (node->kind() == kind_icon) seen.icon_values.insert({size_t(node->index), node->values[0]});
    }

    void play(const Inputs& run, Seen& seen) {
        host::Panel panel;
        // The outside gauge that registers the named variables the gauges use but do not own.
        for (const bench::NamedUse* named : bench::named_from_outside())
            panel.named().provide(named->name, std::string(named->type) == "float64" ? named_float64 : named_int32);
        std::vector<host::ServiceCall> trace;
        panel.set_trace(&trace);
        for (const auto& [token, value] : run.set) panel.variables().set(token, value);
        host::Gauge& gauge = panel.load(module_file(GetParam()));
        gauge.start();
        auto cycles = [&](int count) {
            for (int i = 0; i < count; ++i) {
                panel.cycle();
                note_icons(gauge, seen);
            }
        };
        cycles(3);
        std::vector<bench::MouseArea> areas = bench::mouse_areas(gauge);
        if (run.backwards) std::reverse(areas.begin(), areas.end());
        for (const bench::MouseArea& area : areas) {
            if (area.parent) continue;
            gauge.click(area.x + area.width / 2, area.y + area.height / 2, area.rect->mouse_flags);
            cycles(2);
        }
        cycles(3);
        channel_tokens(gauge, seen.tokens);
        for (const host::ServiceCall& call : trace) {
            if (call.service == "init_host_var" || call.service == "refresh_host_var") seen.tokens.insert(uint32_t(call.b));
            if (call.service == "register_named_var") seen.named.insert(reinterpret_cast<const char*>(call.c));
            if (call.service == "init_named_var") seen.named.insert(reinterpret_cast<const char*>(call.b));
        }
        for (const host::KeyEvent& event : panel.key_events()) seen.key_events.insert(event.id);
        panel.set_trace(nullptr);
    }

    Seen play_all() {
        Seen seen;
        const auto listed = runs.find(GetParam());
        for (const Inputs& run : listed != runs.end() ? listed->second : std::vector<Inputs>{{}}) play(run, seen);
        return seen;
    }
};

TEST_P(GaugeFacts, ClaimsWhatTheModuleReadsSendsAndShows) {
    const bench::GaugeReference& facts = *reference();
    const Seen seen = play_all();

    std::set<uint32_t> tokens;
    for (const bench::TokenUse& use : facts.tokens) EXPECT_TRUE(tokens.insert(use.token).second) << "listed twice: " << use.token;
    EXPECT_EQ(tokens, seen.tokens);
    for (const bench::WorkingValue& working : facts.working)
        EXPECT_TRUE(tokens.count(working.token)) << "works by a variable it does not read: " << working.token;

    std::set<uint32_t> key_events;
    for (const bench::KeyEventUse& event : facts.key_events) key_events.insert(event.id);
    EXPECT_EQ(key_events, seen.key_events);

    std::set<std::string> named;
    for (const bench::NamedUse& use : facts.named) named.insert(use.name);
    EXPECT_EQ(named, seen.named);

    for (const auto& [index, value] : seen.icon_values) {
        ASSERT_LT(index, facts.elements.size());
        EXPECT_TRUE(bench::describe_value(GetParam(), facts.elements[index].name, value))
            << facts.elements[index].name << " showed " << value << ", which its facts do not explain";
    }
}

TEST_P(GaugeFacts, AreasAreTheMouseRecordsAndElementsTheTree) {
    const bench::GaugeReference& facts = *reference();
    test_support::PanelWithGauge rig(GetParam());

    std::vector<std::vector<int32_t>> records, claimed;
    for (const bench::MouseArea& area : bench::mouse_areas(rig.gauge))
        if (!area.parent) records.push_back({area.x, area.y, area.width, area.height});
    for (const bench::AreaUse& area : facts.areas) claimed.push_back({area.x, area.y, area.width, area.height});
    EXPECT_EQ(claimed, records);

    const auto& nodes = rig.gauge.elements();
    ASSERT_EQ(facts.elements.size(), nodes.size());
    std::set<std::string> names;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const bench::ElementFacts& element = facts.elements[i];
        EXPECT_TRUE(names.insert(element.name).second) << "named twice: " << element.name;
        // Only an icon's value picks a picture; a meaning given elsewhere would never be used.
        if (!element.values.empty()) {
            EXPECT_EQ(nodes[i]->kind(), kind_icon) << element.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryGauge, GaugeFacts, ::testing::ValuesIn(test_support::gauge_names()),
                         [](const auto& info) { return info.param; });

// The words the event logs use for pictures, and none where the facts say nothing.
TEST(GaugeFactsValues, WordThePicturesAndOnlyThoseTheyKnow) {
    struct Case {
        const char* gauge;
        const char* element;
        double value;
        std::optional<std::string> meaning;
    };
    const Case cases[] = {
        {"extinguisher", "agent2_light", -1.0, "out"},
        {"extinguisher", "left_handle", 3.0, "upright lit"},
        {"extinguisher", "right_handle", 1.0, "turned to 1"},
        {"gearlights", "nose_column", 0.0, "red"},
        {"gearlights", "nose_column", 1.0, "green"},
        {"limitsel", "takeoff_lamp", 1.0, "lit"},
        {"gearlights", "nose_column", 2.0, std::nullopt},
        {"gearlights", "lamp_panel", 0.0, std::nullopt},
        {"gearlights", "no_such_element", 0.0, std::nullopt},
        {"no_such_gauge", "nose_column", 0.0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bench::describe_value(c.gauge, c.element, c.value), c.meaning) << c.gauge << '.' << c.element << ' ' << c.value;
}

// Every gauge folder has facts, and the runs above name only gauges there are.
TEST(GaugeFactsValues, EveryGaugeHasFacts) {
    const std::set<std::string> modules(test_support::gauge_names().begin(), test_support::gauge_names().end());
    std::set<std::string> described;
    for (const bench::GaugeReference& reference : bench::gauge_references()) described.insert(reference.name);
    EXPECT_EQ(described, modules);
    for (const auto& [gauge, inputs] : runs) EXPECT_TRUE(modules.count(gauge)) << "runs for no gauge: " << gauge;
}

}  // namespace
