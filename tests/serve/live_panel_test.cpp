// The live page's panel, driven through its own interface as the page's requests drive it:
// a scenario played on it gives the events and results `panelbench run` gives, on a fresh
// panel each time unless asked to continue; a recording starts from the panel's full state,
// survives Stop and replays with `panelbench run` to the same key events; a gauge placed twice
// is drawn, clicked and killed by placement id; a step back shows the cycle before.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "layout.h"
#include "live_panel.h"
#include "malloc_count.h"
#include "picture_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The events of a `panelbench run` of `scenario`, one JSON object each.
std::vector<json> run_events(const fs::path& scenario, const fs::path& out) {
    const std::string command = (test_support::binary_dir() / "bin/panelbench").string() + " run '" + scenario.string() +
                                "' --fast --frames none --out '" + out.string() + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    std::vector<json> events;
    std::istringstream lines(text_of(out / "events.jsonl"));
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    return events;
}

// A live panel cycling as fast as it goes on a thread of its own, and every event it told.
struct LivePage : testing::Test {
    fs::path modules = test_support::module_file("traffic").parent_path();
    fs::path scratch = fs::temp_directory_path() / ("live-panel-" + std::to_string(::getpid()));
    fs::path previous_dir = fs::current_path();
    std::unique_ptr<serve::LivePanel> panel;
    std::jthread cycles;
    serve::Reader reader;
    std::vector<json> timeline;
    std::set<std::string> drawn;  // placements whose picture the page got

    LivePage() {
        fs::create_directories(scratch);
        // The gauges open Sound/ from the current directory; the page's sound plays nowhere.
        fs::current_path(modules.parent_path());
        setenv("ALSOFT_DRIVERS", "null", 1);
    }
    ~LivePage() override {
        cycles = {};
        panel.reset();
        fs::current_path(previous_dir);
        fs::remove_all(scratch);
    }

    // `scenarios`: where the scenarios played hold their reference pictures.
    void open(const fs::path& layout, const fs::path& scenarios = ".") {
        panel = std::make_unique<serve::LivePanel>(
            bench::read_layout(layout), serve::LiveOptions{.module_dir = modules, .work_dir = modules.parent_path(),
                                                           .rate = 2000, .scenarios = scenarios});
        cycles = std::jthread([this](std::stop_token stop) { panel->run(stop); });
    }

    // Takes in what the page would be sent until `done` holds (a minute at most: a slow machine
    // is no failure).
    bool until(const std::function<bool()>& done) {
        for (const auto limit = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < limit;) {
            take_events();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void take_events() {
        const std::string message = panel->next_message(reader, 0ms);
        if (message.empty()) return;
        const json parsed = json::parse(message);
        for (const json& event : parsed["events"]) timeline.push_back(event);
        for (const json& tile : parsed["tiles"])
            if (!tile["pixels"].get<std::string>().empty()) drawn.insert(tile["gauge"]);
    }
    const json* last(const std::string& type) const {
        for (auto event = timeline.rbegin(); event != timeline.rend(); ++event)
            if ((*event)["type"] == type) return &*event;
        return nullptr;
    }
    uint64_t cycle() { return panel->describe()["cycle"].get<uint64_t>(); }

    // Plays a scenario file on the page and waits for its end; returns what the panel logged
    // from its cycle 0 on, cycles counted from there as `run` counts them.
    std::vector<json> play(const fs::path& file, bool from_current_state = false) {
        const size_t from = timeline.size();
        panel->play(text_of(file), file.filename().string(), from_current_state);
        EXPECT_TRUE(until([&] {
            const json* done = last("play_done");
            return done && size_t(done - timeline.data()) >= from;
        }));
        std::vector<json> events;
        std::optional<uint64_t> base;  // what came before the scenario started is not its own
        for (size_t i = from; i < timeline.size(); ++i) {
            json event = timeline[i];
            const std::string type = event["type"];
            if (type == "play") base = event["cycle"];
            if (!base || type == "play" || type == "expect" || type == "play_done") continue;
            event.erase("seq");
            event["cycle"] = event["cycle"].get<uint64_t>() - *base;
            events.push_back(event);
        }
        return events;
    }
};

TEST_F(LivePage, TheDemoPlaysAsRunPlaysItOnAFreshPanelEachTime) {
    const fs::path demo = test_support::source_dir() / "bench/scenarios/demo.json";
    std::vector<json> ran = run_events(demo, scratch / "demo");
    ASSERT_GT(ran.size(), 50u);
    // run ends by killing every gauge (the sound device lets go): the bells' last stops are its
    // own, after the scenario.
    while (!ran.empty() && ran.back()["type"] == "sound_stop" && ran.back()["cycle"] == 720) ran.pop_back();
    const std::string summary = text_of(scratch / "demo/summary.txt");
    ASSERT_THAT(summary, testing::HasSubstr(" 0 failed"));

    open(test_support::source_dir() / "bench/panel.json", demo.parent_path());
    EXPECT_EQ(play(demo), ran);
    EXPECT_EQ(panel->results().failures, std::vector<std::string>{});
    const size_t passed = panel->results().passed;
    EXPECT_THAT(summary, testing::HasSubstr(std::to_string(passed) + " passed"));
    // What a person did in between (a gauge killed, a variable and the shared word set) is
    // gone when the demo plays again.
    panel->kill("extinguisher");
    panel->set_variable(0x4A, 5300);
    panel->write_shared("LIMITSELMAP", 1);
    EXPECT_EQ(play(demo), ran);
    EXPECT_EQ(panel->results().passed, passed);
    EXPECT_EQ(panel->results().failures, std::vector<std::string>{});
}

TEST_F(LivePage, ContinuingPlaysOnThePanelAsItStands) {
    open(test_support::source_dir() / "bench/panel.json");
    std::ofstream(scratch / "named.json") << R"({"cycles": 3, "steps": [{"at": 1, "expect": {"named": "FD_XBAR", "value": 3}}]})";
    // The flight-director mode is unsigned: the page may not write what the gauge would read
    // as another number.
    for (const double bad : {-1.0, 2.5, 4294967295.0})
        EXPECT_THAT([&] { panel->write_named("FD_XBAR", bad); },
                    testing::ThrowsMessage<serve::Refused>(testing::HasSubstr("FD_XBAR is unsigned")))
            << bad;
    panel->write_named("FD_XBAR", 3);
    play(scratch / "named.json", true);
    EXPECT_EQ(panel->results().passed, 1u);
    EXPECT_EQ((*last("play"))["fresh"], false);
    play(scratch / "named.json");
    ASSERT_EQ(panel->results().failures.size(), 1u);
    EXPECT_THAT(panel->results().failures[0], testing::HasSubstr("named.json:1 (cycle 1): named variable FD_XBAR expected 3"));
}

// A played scenario's action the panel cannot take is one "refused" event naming its file and
// line, and a failure; the rest of its step still acts. `run` ends there as bad input; the live
// page shows it and goes on, and a step back over it counts it again, once.
TEST_F(LivePage, ARefusedActionIsOneEventOfItsLineAndTheRestOfItsStepActs) {
    fs::copy_file(fs::path(BENCH_TEST_DIR) / "scenarios/short-panel.json", scratch / "short-panel.json");
    std::ofstream(scratch / "refused.json") << R"({"layout": "short-panel.json", "cycles": 3, "steps": [
        {"at": 1, "click": {"gauge": "traffic", "x": 5, "y": 5}, "named": {"ff1": 1}, "expect": {"named": "ff1", "value": 1}}]})";
    const std::string refusal = "refused.json:2: click: (5, 5) is outside every mouse area of traffic";

    const std::string command = (test_support::binary_dir() / "bin/panelbench").string() + " run '" +
                                (scratch / "refused.json").string() + "' --fast --out '" + (scratch / "out").string() +
                                "' > /dev/null 2> '" + (scratch / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 2) << "bad input";
    EXPECT_THAT(text_of(scratch / "stderr"), testing::HasSubstr(refusal));
    EXPECT_FALSE(fs::exists(scratch / "out"));

    open(scratch / "short-panel.json");
    std::vector<json> refused;
    for (const json& event : play(scratch / "refused.json"))
        if (event["type"] == "refused") refused.push_back(event);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["file"], "refused.json");
    EXPECT_EQ(refused[0]["line"], 2);
    EXPECT_EQ(refused[0]["cycle"], 1);
    EXPECT_THAT(refused[0]["text"].get<std::string>(), testing::HasSubstr(refusal));
    const bench::Results played = panel->results();
    EXPECT_EQ(played.passed, 1u) << "the named write beside the refused click acted";
    ASSERT_EQ(played.failures.size(), 1u);
    EXPECT_THAT(played.failures[0], testing::HasSubstr(refusal));

    const uint64_t done = (*last("play_done"))["cycle"].get<uint64_t>();
    ASSERT_TRUE(until([&] { return cycle() > done + 2; }));
    panel->go_to(done + 1);
    EXPECT_EQ(panel->results().passed, played.passed);
    EXPECT_EQ(panel->results().failures, played.failures);
}

// The thrust rating panel acts only while the shared word is 1: a recording that did not
// start from it would replay to no key event.
TEST_F(LivePage, ARecordingStartsFromTheFullStateSurvivesStopAndReplaysToTheSameKeyEvents) {
    open(test_support::source_dir() / "bench/panel.json");
    panel->write_shared("LIMITSELMAP", 1);
    panel->write_named("FD_XBAR", 2);
    panel->kill("traffic");
    ASSERT_TRUE(until([&] { return last("kill") != nullptr; }));
    panel->start_recording();
    EXPECT_EQ(panel->click(826 + 80, 360 + 80)["gauge"], "limitsel");  // CL
    ASSERT_TRUE(until([&] { return last("key_event") != nullptr; }));
    panel->stop_recording();
    const json recording = panel->recorded();
    const uint64_t base = (*last("record"))["cycle"].get<uint64_t>();  // the cycle it stopped in
    // What came before it goes with it (as its warm-up, or in the cycle it started in), and so
    // does the panel.
    const std::string before = recording.dump();
    EXPECT_THAT(before, testing::HasSubstr(R"("shared":{"LIMITSELMAP":1})"));
    EXPECT_THAT(before, testing::HasSubstr(R"("FD_XBAR":2.0)"));
    EXPECT_THAT(before, testing::HasSubstr(R"("kill":"traffic")"));
    EXPECT_TRUE(recording["layout"].is_object());

    // The live panel runs past the recording's end before the two are compared.
    const json* started = nullptr;
    for (const json& event : timeline)
        if (event["type"] == "record" && event["recording"] == true) started = &event;
    ASSERT_NE(started, nullptr);
    const uint64_t from = (*started)["cycle"].get<uint64_t>() - 1, cycles = recording["cycles"];
    ASSERT_LT(from, base);
    ASSERT_TRUE(until([&] { return cycle() > from + cycles + 1; }));
    std::vector<json> live;
    for (const json& event : timeline)
        if (event["type"] == "key_event" && event["cycle"] > from && event["cycle"] <= from + cycles)
            live.push_back({event["cycle"].get<uint64_t>() - from, event["id"], event["value"]});
    std::ofstream(scratch / "recorded.json") << recording.dump();
    std::vector<json> replayed;
    for (const json& event : run_events(scratch / "recorded.json", scratch / "replay"))
        if (event["type"] == "key_event") replayed.push_back({event["cycle"], event["id"], event["value"]});
    // The click lands in the cycle open when it arrives: the first of the recording, or a later
    // one when the panel's thread ran a cycle between the two calls (a loaded machine).
    ASSERT_THAT(live, testing::Contains(testing::Truly([](const json& event) {
                    return event[0].get<uint64_t>() >= 1 && event[1] == "0x100A1" && event[2] == 9840;
                })));
    EXPECT_EQ(replayed, live);

    // Kept until discarded.
    EXPECT_NO_THROW(panel->recorded());
    panel->discard_recording();
    EXPECT_THROW(panel->recorded(), serve::Refused);
}

// Pictures are judged on the page as run judges them: a failure keeps the reference, actual
// and diff pictures for the page and names them; one that holds keeps nothing. A reference
// outside the scenarios' folder is refused before anything plays.
TEST_F(LivePage, APictureThatDiffersKeepsItsThreePicturesForThePage) {
    const fs::path folder = scratch / "scenarios";
    fs::create_directories(folder);
    std::ofstream(folder / "panel.json") << R"({"width": 400, "height": 400, "gauges": [{"name": "traffic", "x": 0, "y": 0}]})";
    // run approves the level needle (and the panel) at cycle 2 and the climbing one at cycle 6.
    std::ofstream(folder / "approve.json") << R"({"cycles": 6, "steps": [
        {"at": 2, "expect": [{"picture": "traffic", "matches": "pictures/level.png"},
                             {"picture": "panel", "matches": "pictures/panel.png"}]},
        {"at": 4, "set": {"vertical_speed": 2000}},
        {"at": 6, "expect": {"picture": "traffic", "matches": "pictures/climb.png"}}]})";
    const std::string command = (test_support::binary_dir() / "bin/panelbench").string() + " run '" +
                                (folder / "approve.json").string() + "' --fast --approve --out '" +
                                (scratch / "approved").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ofstream(folder / "level.json") << R"({"cycles": 2, "steps": [
        {"at": 2, "expect": [{"picture": "traffic", "matches": "pictures/level.png"},
                             {"picture": "panel", "matches": "pictures/panel.png", "tolerance": 0},
                             {"picture": "traffic", "matches": "pictures/climb.png"}]},
        {"at": 2, "expect": {"picture": "traffic", "matches": "pictures/none.png"}}]})";

    open(folder / "panel.json", folder);
    play(folder / "level.json");
    ASSERT_EQ(panel->results().failures.size(), 2u);
    EXPECT_EQ(panel->results().passed, 2u);
    const std::string failure = panel->results().failures[0];
    EXPECT_THAT(failure, testing::HasSubstr("level.json:2 (cycle 2): traffic picture differs from pictures/climb.png: "));
    EXPECT_THAT(failure, testing::HasSubstr("actual /api/pictures/1/actual.png, diff /api/pictures/1/diff.png"));
    // Each failed line tells the page its pictures' number; a line that passed tells none.
    std::vector<json> told;
    for (const json& event : timeline)
        if (event["type"] == "expect") told.push_back(event.value("pictures", json()));
    EXPECT_EQ(told, (std::vector<json>{nullptr, nullptr, 1, 2}));
    for (const char* which : {"reference", "actual", "diff"}) {
        const std::optional<std::string> png = panel->picture_png(1, which);
        ASSERT_TRUE(png) << which;
        EXPECT_EQ(png->substr(1, 3), "PNG") << which;
    }
    EXPECT_EQ(panel->picture_png(1, "reference"), text_of(folder / "pictures/climb.png"));
    // Without a reference there is only what was shown.
    EXPECT_THAT(panel->results().failures[1], testing::HasSubstr("has no reference pictures/none.png"));
    EXPECT_THAT(panel->results().failures[1], testing::HasSubstr("actual /api/pictures/2/actual.png"));
    EXPECT_TRUE(panel->picture_png(2, "actual"));
    EXPECT_FALSE(panel->picture_png(2, "reference"));
    EXPECT_FALSE(panel->picture_png(2, "diff"));
    EXPECT_FALSE(fs::exists(folder / "pictures/none.png"));  // the page approves nothing
    EXPECT_FALSE(panel->picture_png(3, "actual"));

    // A reference the scenarios' folder does not hold.
    std::ofstream(folder / "outside.json") << R"({"cycles": 2, "steps": [
        {"at": 2, "expect": {"picture": "traffic", "matches": "../elsewhere.png"}}]})";
    EXPECT_THAT([&] { panel->play(text_of(folder / "outside.json"), "outside.json"); },
                testing::ThrowsMessage<serve::Refused>(testing::HasSubstr("'../elsewhere.png' is outside the folder")));
    // A link inside the folder that leads outside it, to a file or to nothing.
    fs::create_symlink(folder / "pictures/climb.png", folder / "pictures/inside.png");
    for (const char* target : {"/etc/hostname", "/no/such/file.png"}) {
        fs::remove(folder / "pictures/link.png");
        fs::create_symlink(target, folder / "pictures/link.png");
        std::ofstream(folder / "linked.json") << R"({"cycles": 2, "steps": [
            {"at": 2, "expect": {"picture": "traffic", "matches": "pictures/link.png"}}]})";
        EXPECT_THAT([&] { panel->play(text_of(folder / "linked.json"), "linked.json"); },
                    testing::ThrowsMessage<serve::Refused>(testing::HasSubstr("'pictures/link.png' is outside the folder")))
            << target;
    }
    std::ofstream(folder / "linked.json") << R"({"cycles": 2, "steps": [
        {"at": 2, "expect": {"picture": "traffic", "matches": "pictures/inside.png"}}]})";
    EXPECT_NO_THROW(panel->play(text_of(folder / "linked.json"), "linked.json"));
}

// A checkpoint taken while recording makes the saved recording a picture test: the first
// run --approve writes its reference beside it, and later runs compare with it.
TEST_F(LivePage, ARecordingsCheckpointBecomesAPictureTestOnceApproved) {
    open(test_support::source_dir() / "bench/panel.json");
    EXPECT_THROW(panel->checkpoint(), serve::Refused);
    panel->start_recording();
    const uint64_t started = cycle();
    ASSERT_TRUE(until([&] { return cycle() > started + 5; }));
    const std::string reference = panel->checkpoint();
    EXPECT_THAT(reference, testing::MatchesRegex("recorded/panel-c[0-9]{5}\\.png"));
    panel->stop_recording();
    std::ofstream(scratch / "recorded.json") << panel->recorded().dump();
    const std::string run = (test_support::binary_dir() / "bin/panelbench").string() + " run '" +
                            (scratch / "recorded.json").string() + "' --fast --out '" + (scratch / "out").string();
    EXPECT_NE(std::system((run + "1' > /dev/null 2>&1").c_str()), 0) << "no reference yet";
    ASSERT_EQ(std::system((run + "2' --approve > /dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(fs::exists(scratch / reference));
    EXPECT_EQ(std::system((run + "3' > /dev/null 2>&1").c_str()), 0);
}

// The gauges keep state inside their modules that no set of values restores: the unpowered
// sphere's drift, a thrust rating lamp lit by a click. A recording started on a panel that
// has been running carries what the panel went through as its warm-up, so its checkpoint
// approves the very picture the page showed, and it ends at the cycle shown when stopped.
TEST_F(LivePage, ARecordingOfARunningPanelApprovesThePictureThePageShowed) {
    open(test_support::source_dir() / "bench/panel.json");
    panel->write_shared("LIMITSELMAP", 1);
    ASSERT_TRUE(until([&] { return cycle() > 40; }));
    EXPECT_EQ(panel->click(826 + 80, 360 + 80)["gauge"], "limitsel");
    ASSERT_TRUE(until([&] { return last("key_event") != nullptr; }));
    const uint64_t clicked = cycle();
    ASSERT_TRUE(until([&] { return cycle() > clicked + 20; }));
    panel->start_recording();
    // The cycle it started in is the one its event names: the panel's thread may have run more
    // before this thread looks.
    ASSERT_TRUE(until([&] { return last("record") != nullptr; }));
    const uint64_t started = (*last("record"))["cycle"].get<uint64_t>();
    ASSERT_TRUE(until([&] { return cycle() > started + 12; }));
    panel->control("pause");
    const std::string reference = panel->checkpoint();
    const bench::Image shown = panel->panel_picture();
    const uint64_t last_run = cycle() - 1;
    panel->stop_recording();
    const json recording = panel->recorded();
    EXPECT_EQ(recording["cycles"].get<uint64_t>(), last_run + 1 - (started - 1)) << "it ends at the cycle shown";
    EXPECT_GE(recording["warm_up"]["cycles"].get<uint64_t>(), clicked + 20);
    std::ofstream(scratch / "recorded.json") << recording.dump();
    const std::string run = (test_support::binary_dir() / "bin/panelbench").string() + " run '" +
                            (scratch / "recorded.json").string() + "' --fast --approve --out '" +
                            (scratch / "out").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    const bench::Image approved = bench::read_png(scratch / reference);
    ASSERT_EQ(approved.width, shown.width);
    ASSERT_EQ(approved.height, shown.height);
    EXPECT_TRUE(approved.rgba == shown.rgba) << "the approved picture is not the one the page showed";
}

// Checkpoints every N cycles chosen at the start cover what was recorded, C's among them once.
TEST_F(LivePage, ARecordingTakesACheckpointEveryNCyclesWhenAsked) {
    open(test_support::source_dir() / "bench/panel.json");
    panel->start_recording(10);
    const uint64_t started = cycle();
    ASSERT_TRUE(until([&] { return cycle() > started + 25; }));
    panel->control("pause");
    const std::string marked = panel->checkpoint();
    panel->stop_recording();
    const json recording = panel->recorded();
    std::vector<std::string> references;
    for (const json& step : recording["steps"])
        if (step.contains("expect")) references.push_back(step["expect"]["matches"]);
    const uint64_t recorded = recording["cycles"].get<uint64_t>();
    std::vector<std::string> expected = {marked};
    for (uint64_t at = 10; at <= recorded; at += 10) {
        char name[40];
        std::snprintf(name, sizeof name, "recorded/panel-c%05llu.png", static_cast<unsigned long long>(at));
        if (name != marked) expected.push_back(name);
    }
    EXPECT_GE(expected.size(), 3u);
    EXPECT_THAT(references, testing::UnorderedElementsAreArray(expected));
}

TEST_F(LivePage, AGaugePlacedTwiceIsDrawnClickedAndKilledById) {
    open(fs::path(BENCH_TEST_DIR) / "scenarios/two-adi/panel.json");
    const json gauges = panel->describe()["gauges"];
    ASSERT_EQ(gauges.size(), 2u);
    EXPECT_EQ(gauges[1]["id"], "adi_fo");
    EXPECT_EQ(gauges[1]["name"], "adimain");
    // Each placement has its tile, once it has drawn.
    EXPECT_TRUE(until([&] { return drawn.size() == 2; }));
    EXPECT_EQ(drawn, (std::set<std::string>{"adi_captain", "adi_fo"}));
    // A click goes to the placement under it.
    EXPECT_EQ(panel->click(20, 270)["gauge"], "adi_captain");
    EXPECT_EQ(panel->click(310 + 20, 270)["gauge"], "adi_fo");
    panel->kill("adi_fo");
    const json after = panel->describe()["gauges"];
    EXPECT_EQ(after[0]["installed"], true);
    EXPECT_EQ(after[1]["installed"], false);
    EXPECT_EQ(panel->click(310 + 20, 270)["hit"], false);
    panel->reload("adi_fo");
    EXPECT_EQ(panel->describe()["gauges"][1]["installed"], true);
    EXPECT_THROW(panel->kill("adimain"), serve::Refused) << "placements go by id";
}

// A jump to a past cycle shows it, the page getting only the placements whose picture
// differs; ← pauses and shows the cycle before; Now goes back to the latest; an edit in the
// past goes on from there.
TEST_F(LivePage, BackShowsTheCycleBeforeAndAnEditThereGoesOnFromIt) {
    open(test_support::source_dir() / "bench/panel.json");
    ASSERT_TRUE(until([&] { return cycle() > 20 && drawn.size() == 10; }));
    // The powered sphere tilts; most of the panel stands still.
    for (const uint32_t power : {0x87u, 0xAAu}) panel->set_variable(power, 28);
    const uint64_t powered = cycle() + 20;
    ASSERT_TRUE(until([&] { return cycle() > powered; }));
    panel->set_variable(0x4E, 25);
    ASSERT_TRUE(until([&] { return last("set") && cycle() > (*last("set"))["cycle"].get<uint64_t>() + 1; }));
    panel->go_to((*last("set"))["cycle"].get<uint64_t>());
    drawn.clear();
    ASSERT_TRUE(until([&] { return drawn.count("adimain") == 1; })) << "the sphere as it was";
    EXPECT_LT(drawn.size(), 10u) << "the panel is not sent whole";
    panel->control("now");
    panel->control("back");
    const json travel = panel->describe()["travel"];
    EXPECT_EQ(panel->describe()["paused"], true);
    EXPECT_EQ(travel["past"], true);
    EXPECT_EQ(travel["cycle"].get<uint64_t>() + 1, travel["now"].get<uint64_t>());
    panel->control("now");
    EXPECT_EQ(panel->describe()["travel"]["past"], false);
    panel->control("back");
    panel->control("back");
    const uint64_t shown = cycle();
    panel->set_variable(0x4E, 10);
    ASSERT_TRUE(until([&] { return last("fork") != nullptr; }));
    EXPECT_EQ((*last("fork"))["cycle"], shown);
    EXPECT_EQ((*last("fork"))["dropped"], 2);
    EXPECT_EQ(panel->describe()["travel"], (json{{"cycle", shown}, {"now", shown}, {"first", 1}, {"past", false}, {"why_not", ""}}));
    EXPECT_THROW(panel->control("travel"), serve::Refused);
}

// Values go once a cycle, but only those that changed since the page's last message; all of
// them ("complete") to a new page and after a name came or went, so that the page can drop
// what it kept.
TEST_F(LivePage, APageGetsOnlyTheValuesThatChangedAndAllOfThemAfterANameWent) {
    open(test_support::source_dir() / "bench/panel.json");
    for (const uint32_t power : {0x87u, 0xAAu}) panel->set_variable(power, 28);
    const uint64_t settled = cycle() + 400;
    ASSERT_TRUE(until([&] { return cycle() > settled; }));
    panel->control("pause");
    // The values of the cycle after `after`, as a page that opens now gets them.
    serve::Reader page;
    auto values_after = [&](uint64_t after) {
        for (const auto limit = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < limit;) {
            const std::string message = panel->next_message(page, 100ms);
            if (message.empty()) continue;
            const json values = json::parse(message).value("values", json());
            if (values.is_object() && values["cycle"].get<uint64_t>() > after) return values;
        }
        return json();
    };
    const json first = values_after(0);
    ASSERT_TRUE(first.is_object());
    EXPECT_TRUE(first["complete"]);
    EXPECT_TRUE(first["tokens"].contains("0x4E"));
    EXPECT_GT(first["elements"].size(), 10u);

    panel->set_variable(0x4E, 20);
    panel->control("step");
    const json edited = values_after(first["cycle"]);
    ASSERT_TRUE(edited.is_object());
    EXPECT_FALSE(edited["complete"]);
    EXPECT_EQ(edited["tokens"], (json{{"0x4E", 20.0}})) << "only the edited variable";
    ASSERT_FALSE(edited["elements"].empty()) << "the sphere moved";
    for (const auto& [name, channels] : edited["elements"].items()) {
        EXPECT_EQ(name.rfind("adimain.", 0), 0u) << name;
        EXPECT_NE(channels, first["elements"][name]) << name;
    }

    panel->kill("traffic");
    panel->control("step");
    const json after_kill = values_after(edited["cycle"]);
    ASSERT_TRUE(after_kill.is_object());
    EXPECT_TRUE(after_kill["complete"]);
    EXPECT_TRUE(after_kill["tokens"].contains("0x4E"));
    for (const auto& [name, channels] : after_kill["elements"].items()) EXPECT_NE(name.rfind("traffic.", 0), 0u) << name;
}

// At a standstill (powered, nothing moving) a cycle of the page's panel changes no tile and
// logs nothing, and allocates nothing: the variable reads reach it through the host's typed
// observer, not a trace of every service call.
TEST_F(LivePage, AStillPanelCyclesWithoutAllocating) {
    if (!malloc_count::active) GTEST_SKIP() << "the sanitizer owns the allocator";
    open(test_support::source_dir() / "bench/panel.json");
    for (const uint32_t power : {0x87u, 0xAAu}) panel->set_variable(power, 28);
    const uint64_t settled = cycle() + 400;
    ASSERT_TRUE(until([&] { return cycle() > settled; }));
    const uint64_t encoded = panel->statistics()["tiles_encoded"];
    // The panel's thread cycles; this one only looks at the count.
    const uint64_t from = panel->cycles();
    const long before = malloc_count::allocations.load();
    for (const auto limit = std::chrono::steady_clock::now() + 60s;
         panel->cycles() < from + 200 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(10ms);
    const long allocated = malloc_count::allocations.load() - before;
    const uint64_t ran = panel->cycles() - from;
    ASSERT_GE(ran, 200u);
    EXPECT_EQ(panel->statistics()["tiles_encoded"], encoded) << "the panel was not still";
    EXPECT_EQ(allocated, 0) << "in " << ran << " cycles";
}

}  // namespace
