// A minute of the panel flown from a real FlightGear (tests/fly/live-test starts it and names
// its property server in FLY_FGFS): the attitude sphere and the vertical speed needle follow
// what FlightGear reports, and a click on a power lever moves FlightGear's throttle.
#include <gmock/gmock.h>

#include <cmath>
#include <sstream>
#include <unistd.h>

#include "flight.h"
#include "runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Counts the cycles whose shown value lies within `tolerance` of the reported one, and keeps the
// range of reported values to prove the flight moved.
struct Track {
    const char* what;
    double tolerance;
    size_t close = 0, count = 0;
    double low = 1e9, high = -1e9;
    void add(double shown, double reported) {
        ++count;
        // A NaN reading is never close; it also leaves `low` and `high` unchanged, since every
        // comparison with NaN is false.
        close += std::fabs(shown - reported) <= tolerance;
        low = std::min(low, reported), high = std::max(high, reported);
    }
};

// An absent or unparsable property becomes NaN, which `Track::add` counts as not close.
double number(const std::optional<std::string>& text) { return text ? fly::property_number(*text).value_or(NAN) : NAN; }

TEST(LiveFlight, ThePanelFollowsFlightGearAndALeverMovesItsThrottle) {
    const char* address = std::getenv("FLY_FGFS");
    if (!address) GTEST_SKIP() << "FLY_FGFS names no running FlightGear (tests/fly/live-test starts one)";
    const fs::path source = test_support::source_dir();
    const fs::path modules = test_support::module_file("traffic").parent_path();
    const fly::Mapping mapping = fly::read_mapping(source / "bench/panel.fly.json");
    const bench::Layout layout = bench::read_layout(source / "bench/panel.json");
    const bench::ElementNames names = bench::read_element_names(modules);
    // A minute at 18 cycles per second; half way, a click low on the left power lever.
    const bench::Scenario scenario = bench::parse_scenario(R"({"cycles": 1080, "steps": [
        {"at": 540, "click": {"gauge": "powerlevers", "x": 50, "y": 150}}]})",
                                                           source / "bench/scenarios/live.json", names);

    std::ostringstream log, report;
    fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(address)), mapping, log);
    flight.start();
    fly::PropertyLink check(fly::parse_address(address));
    const std::vector<std::string> reported = {"/orientation/pitch-deg", "/orientation/roll-deg",
                                               "/velocities/vertical-speed-fps"};
    Track pitch{"pitch", 1.0}, bank{"bank", 2.0}, climb{"vertical speed", 250.0};
    const auto& adi = names.at("adimain");
    // Position of the attitude sphere among adimain's elements; its values 1 and 2 are compared
    // with pitch and roll.
    const size_t sphere = size_t(std::find(adi.begin(), adi.end(), "attitude_sphere") - adi.begin());
    std::optional<uint32_t> lever;

    const fs::path out = fs::temp_directory_path() / ("fly-live-" + std::to_string(::getpid()));
    bench::RunOptions options{.module_dir = modules, .work_dir = modules.parent_path(), .out = out, .progress = false,
                              .gif_every = 100000};
    options.before_cycle = [&](uint64_t cycle, host::Panel& panel) {
        if (cycle > 0) {
            // What the panel shows now against what FlightGear reports now.
            const auto now = check.get(reported);
            const host::ElementNode& ball = panel.find("adimain")->element(sphere);
            pitch.add(ball.values[1], number(now[0]));
            bank.add(ball.values[2], number(now[1]));
            // Feet per second times 60 gives feet per minute, clamped to ±6000 before comparing:
            // -11.5 fps becomes -690, and 120 fps becomes 6000 rather than 7200.
            climb.add(panel.find("traffic")->element(1).values[0], std::clamp(number(now[2]) * 60.0, -6000.0, 6000.0));
        }
        for (const host::KeyEvent& event : panel.key_events())
            if (event.id == 0x1011C) lever = event.value;
    };
    options.feed = [&](const bench::FeedView& view) -> std::optional<std::vector<bench::Action>> { return flight.step(view); };
    ASSERT_EQ(bench::run_scenario(scenario, layout, options, report), 0) << report.str();
    fs::remove_all(out);

    for (const Track* track : {&pitch, &bank, &climb}) {
        // Integer arithmetic: with 1079 compared cycles, 1079 * 9 / 10 gives 971, so at least 971
        // must be close.
        EXPECT_GE(track->close, track->count * 9 / 10)
            << track->what << ": " << track->close << " of " << track->count << " cycles within " << track->tolerance
            << " of FlightGear's value";
        // A spread over 0.2 keeps a reading that never changed from passing just by matching.
        EXPECT_GT(track->high - track->low, 0.2) << track->what << " never moved";
    }
    ASSERT_TRUE(lever) << "the click sent no lever event";
    const double throttle = number(check.get({"/controls/engines/engine[0]/throttle"})[0]);
    // The lever value divided by 16383 is the throttle fraction FlightGear should now hold: 4096
    // gives 0.25.
    EXPECT_NEAR(throttle, *lever / 16383.0, 1e-4);
    // 16383u * 3 / 4 is 12287 in unsigned arithmetic, so the click must land below three quarters
    // of the lever's travel.
    EXPECT_LT(*lever, 16383u * 3 / 4);  // low on the lever: well below full throttle
}

}  // namespace
