// A real approach flown in FlightGear (a c172p on a 3-degree final to San Francisco 28R,
// recorded with `panelbench fly --record`) replayed on the whole panel: what a pilot sees on
// such an approach must be seen here.
#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <unistd.h>

#include "runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
    bool visible;
    double value;
};

// Each cycle's view of some elements of the replayed panel.
struct Replay {
    std::map<std::string, std::vector<Seen>> seen;  // "gauge.element" -> per cycle
    std::vector<double> radio_height;               // feet above ground, per cycle
    std::string report;
    int result = -1;
};

Replay replay(const std::vector<std::string>& watched) {
    const fs::path modules = test_support::module_file("traffic").parent_path();
    const bench::ElementNames names = bench::read_element_names(modules);
    const bench::Scenario scenario = bench::read_scenario(fs::path(FLY_TEST_DIR) / "approach.json", names);
    const bench::Layout layout = bench::read_layout(scenario.layout);
    const fs::path out = fs::temp_directory_path() / ("approach-" + std::to_string(::getpid()));
    bench::RunOptions options{.module_dir = modules, .work_dir = modules.parent_path(), .out = out, .fast = true,
                              .progress = false, .gif_every = 1000000};
    Replay result;
    // The panel as the previous cycle's update left it (cycle 0 has none).
    options.before_cycle = [&](uint64_t cycle, host::Panel& panel) {
        if (cycle < 2) return;
        for (const std::string& name : watched) {
            const size_t dot = name.find('.');
            const auto& list = names.at(name.substr(0, dot));
            const size_t index = size_t(std::find(list.begin(), list.end(), name.substr(dot + 1)) - list.begin());
            const host::ElementNode& node = panel.find(name.substr(0, dot))->element(index);
            const int channel = node.kind() == kind_slider && name.find("localizer") == std::string::npos ? 1 : 0;
            result.seen[name].push_back({!node.hidden(), node.values[channel]});
        }
        const auto& variables = panel.variables();
        result.radio_height.push_back((variables.get(0x49) - variables.get(0x02) / 256.0) * 3.28084);
    };
    std::ostringstream report;
    result.result = bench::run_scenario(scenario, layout, options, report);
    result.report = report.str();
    fs::remove_all(out);
    return result;
}

size_t distinct(const std::vector<Seen>& seen) {
    std::set<double> values;
    for (const Seen& each : seen)
        if (each.visible) values.insert(each.value);
    return values.size();
}

TEST(RecordedApproach, ThePanelShowsTheApproach) {
    const Replay flown = replay({"adimain.localizer_pointer", "adimain.glideslope_pointer", "adimain.rising_runway",
                                 "adimain.dh_light", "traffic.vertical_speed_needle"});
    ASSERT_EQ(flown.result, 0) << flown.report;
    const size_t cycles = flown.radio_height.size();
    ASSERT_GT(cycles, 200u);
    const auto& radio = flown.radio_height;

    // The approach starts above the decision height and ends below it.
    ASSERT_GT(radio.front(), 250.0);
    const size_t below = size_t(std::find_if(radio.begin(), radio.end(), [](double feet) { return feet < 200.0; }) - radio.begin());
    ASSERT_LT(below + 40, cycles) << "the recording never gets well below 200 ft";

    // Localizer and glideslope received all the way: both pointers visible, and moving.
    for (const char* pointer : {"adimain.localizer_pointer", "adimain.glideslope_pointer"}) {
        const auto& seen = flown.seen.at(pointer);
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const Seen& each) { return each.visible; })) << pointer;
        EXPECT_GT(distinct(seen), 20u) << pointer;
    }

    // The rising runway: hidden above 200 ft, shown below it, closer to the aircraft symbol as
    // the ground comes up (its offset is the height in feet).
    const auto& runway = flown.seen.at("adimain.rising_runway");
    for (size_t c = 0; c < cycles; ++c) {
        EXPECT_EQ(runway[c].visible, radio[c] <= 200.0) << "cycle " << c << ", " << radio[c] << " ft";
        if (runway[c].visible) {
            EXPECT_NEAR(runway[c].value, radio[c], 1e-3) << "cycle " << c;
        }
    }
    EXPECT_LT(runway.back().value, runway[below].value - 20.0);

    // The decision-height light: dark above, flashing (shown and hidden in turn) below.
    const auto& dh = flown.seen.at("adimain.dh_light");
    for (size_t c = 0; c + 1 < below; ++c) EXPECT_EQ(dh[c].value, -1.0) << "cycle " << c;
    size_t shown = 0, changes = 0;
    for (size_t c = below + 2; c < cycles; ++c) {
        shown += dh[c].value == 0.0;
        changes += dh[c].value != dh[c - 1].value;
    }
    EXPECT_GT(shown, 0u);
    EXPECT_GT(changes, (cycles - below) / 2);

    // The vertical speed needle shows the descent, in feet per minute.
    const auto& needle = flown.seen.at("traffic.vertical_speed_needle");
    const size_t descending = size_t(std::count_if(needle.begin(), needle.end(), [](const Seen& each) {
        return each.value < -200.0 && each.value > -3000.0;
    }));
    EXPECT_GT(descending, cycles * 8 / 10);
}

}  // namespace
