// A past cycle rebuilt from the engine's journal is the cycle seen live: every element's
// values and visibility are the same, and the panel goes on from there to the same events,
// for the demo layout driven by edits, clicks, named and shared writes, a feed, a kill and a
// reload and a scenario played from the panel as it stood. The rebuild itself is quiet.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine.h"
#include "scenario_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Heard : bench::EngineListener {
    std::vector<json> events;
    void event(json event) override { events.push_back(std::move(event)); }
    void outcome(json outcome) override { events.push_back(std::move(outcome)); }
};

// Every placement's elements: visible or not, and their channel values.
json shown(bench::Engine& engine) {
    json all = json::object();
    for (const auto& [id, gauge] : engine.gauges()) {
        json& elements = all[id] = json::array();
        if (!gauge->installed()) continue;
        for (const auto& node : gauge->elements())
            elements.push_back({node->hidden(), node->values[0], node->values[1], node->values[2]});
    }
    return all;
}

struct Travel : testing::Test {
    fs::path modules = test_support::module_file("traffic").parent_path();
    fs::path previous_dir = fs::current_path();
    Heard heard;
    std::unique_ptr<bench::Engine> engine;
    // What is done to the panel, by the open cycle it is done in.
    std::multimap<uint64_t, std::function<void()>> script;
    std::map<uint64_t, json> live;  // what the elements showed with each cycle open

    Travel() {
        // The fire panel opens Sound/ from the current directory; its bell plays nowhere.
        fs::current_path(modules.parent_path());
        setenv("ALSOFT_DRIVERS", "null", 1);
        const bench::Layout layout = bench::read_layout(test_support::source_dir() / "bench/panel.json");
        engine = std::make_unique<bench::Engine>(
            bench::EngineOptions{.module_dir = modules, .layout = layout, .names = bench::read_element_names(modules),
                                 .keep_journal = true},
            heard);
    }
    ~Travel() override {
        engine.reset();
        fs::current_path(previous_dir);
    }

    void at(uint64_t cycle, std::function<void()> action) { script.emplace(cycle, std::move(action)); }
    void person(uint64_t cycle, bench::Action action) {
        at(cycle, [this, action] { engine->apply(action, bench::Source::person); });
    }

    // Runs the script from the open cycle until `end` is open, as the live page does.
    void drive(uint64_t end) {
        while (engine->cycle() < end) {
            const auto [first, last] = script.equal_range(engine->cycle());
            for (auto action = first; action != last; ++action) action->second();
            engine->finish_cycle();
            live.emplace(engine->cycle(), shown(*engine));
        }
    }

    // The events of `events` from its index `after` on that belong to cycle `from` or later,
    // but the fork that starts a run again there.
    static std::vector<json> from_cycle(const std::vector<json>& events, uint64_t from, size_t after = 0) {
        std::vector<json> kept;
        for (size_t i = after; i < events.size(); ++i)
            if (events[i]["cycle"] >= from && events[i]["type"] != "fork") kept.push_back(events[i]);
        return kept;
    }

    // Why `cycle` cannot be rebuilt ("" when it was).
    std::string refusal_of(uint64_t cycle) {
        try {
            engine->rebuild(cycle);
        } catch (const bench::Refusal& refusal) {
            return refusal.what();
        }
        return "";
    }

    bench::Scenario scenario(const std::string& name) {
        return bench::read_scenario(fs::path(BENCH_TEST_DIR) / "scenarios" / name,
                                    bench::with_placements(bench::read_element_names(modules), engine->layout()));
    }
};

TEST_F(Travel, ARebuiltCycleShowsWhatWasShownAndGoesOnToTheSameEvents) {
    person(3, bench::SetVariable{0x87, 28});
    person(3, bench::SetVariable{0xAA, 28});
    person(8, bench::Click{"powerlevers", 50, 0});
    person(12, bench::WriteNamed{"FD_XBAR", 2});
    person(14, bench::WriteShared{"LIMITSELMAP", 1});
    person(16, bench::Click{"limitsel", 80, 80});
    // A left engine fire inside a fire window, as a flight simulator's feed sends it.
    at(20, [this] {
        for (const auto& [token, value] : std::map<uint32_t, double>{{0x4A, 5300}, {0x51, 12}, {0x5, 10}, {0x88, 500}})
            engine->apply(bench::SetVariable{token, value}, bench::Source::feed);
    });
    person(30, bench::KillGauge{"traffic"});
    person(34, bench::ReloadGauge{"traffic"});
    at(40, [this] { engine->play(scenario("short.json"), false); });
    drive(120);
    const std::vector<json> seen = heard.events;
    ASSERT_THAT(json(seen).dump(), testing::AllOf(testing::HasSubstr("0x100A1"), testing::HasSubstr("sound_start"),
                                                  testing::HasSubstr("play_done")));
    EXPECT_EQ(engine->results().failures, std::vector<std::string>{});

    // Back to a cycle before each input, in the middle of the fire and of the scenario, and to
    // the latest; each time the run goes on from there as it went the first time.
    for (const uint64_t cycle : {1, 8, 9, 25, 31, 44, 119, 120}) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const size_t before = heard.events.size();
        engine->rebuild(cycle);
        EXPECT_EQ(heard.events.size(), before) << "a rebuild is quiet";
        EXPECT_EQ(engine->cycle(), cycle);
        EXPECT_EQ(engine->in_past(), cycle < 120);
        EXPECT_EQ(shown(*engine), live.at(cycle));
        drive(120);
        EXPECT_EQ(from_cycle(heard.events, cycle, before), from_cycle(seen, cycle));
        EXPECT_EQ(engine->results().failures, std::vector<std::string>{});
    }
}

// A slice of the journal written as a scenario (what came before as its warm-up) and played on
// a fresh panel shows, cycle by cycle, what the panel showed live: the drift and latches kept
// inside the modules, and a scenario that was playing when the slice began, ramp and later
// steps included. The warm-up is quiet.
TEST_F(Travel, AJournalSliceReplaysWhatThePanelShowedFromItsFirstCycle) {
    person(14, bench::WriteShared{"LIMITSELMAP", 1});
    person(16, bench::Click{"limitsel", 80, 80});
    person(20, bench::SetVariable{0x87, 28});
    at(40, [this] {
        engine->play(bench::parse_scenario(R"({"cycles": 30, "steps": [
            {"at": 2, "ramp": {"heading": {"to": 90, "cycles": 20}}},
            {"at": 15, "set": {"power_2": 28}}, {"at": 15, "click": {"gauge": "powerlevers", "x": 50, "y": 0}}]})",
                                               "playing.json", engine->names()),
                     false);
    });
    person(50, bench::WriteNamed{"FD_XBAR", 2});
    person(60, bench::SetVariable{0x87, 0});
    drive(90);
    const uint64_t from = 48, to = 80;
    const nlohmann::json written = bench::scenario_json(engine->journal_scenario(from, to), "panel.json");
    ASSERT_TRUE(written.contains("warm_up")) << written.dump();
    EXPECT_EQ(written["warm_up"]["cycles"], from);
    EXPECT_EQ(written["cycles"], to - from);

    engine.reset();
    Heard replay_heard;
    engine = std::make_unique<bench::Engine>(
        bench::EngineOptions{.module_dir = modules, .layout = bench::read_layout(test_support::source_dir() / "bench/panel.json"),
                             .names = bench::read_element_names(modules)},
        replay_heard);
    engine->play(bench::parse_scenario(written.dump(), "slice.json", engine->names()), false);
    EXPECT_EQ(engine->cycle(), from);
    for (const json& event : replay_heard.events) EXPECT_GE(event["cycle"].get<uint64_t>(), from) << event.dump();
    for (uint64_t cycle = from; cycle <= to; ++cycle) {
        engine->finish_cycle();
        ASSERT_EQ(shown(*engine), live.at(cycle + 1)) << "cycle " << cycle;
    }
    engine.reset();  // before the listener it tells goes
}

TEST_F(Travel, StepsForwardReplayTheJournalAndActingInThePastForks) {
    person(5, bench::Click{"powerlevers", 50, 0});
    person(10, bench::Click{"powerlevers", 170, 60});
    drive(20);
    engine->rebuild(4);
    for (uint64_t cycle = 5; cycle <= 12; ++cycle) {
        engine->rebuild(cycle);
        EXPECT_EQ(shown(*engine), live.at(cycle)) << cycle;
    }
    EXPECT_TRUE(engine->in_past());
    EXPECT_THAT(engine->feed_view().key_events, testing::IsEmpty()) << "a feed was told of them as they came";
    // The click at cycle 10 is dropped: another one goes there.
    const size_t before = heard.events.size();
    engine->apply(bench::Click{"powerlevers", 50, 60}, bench::Source::person);
    EXPECT_FALSE(engine->in_past());
    EXPECT_EQ(engine->journal().now(), 12u);
    ASSERT_GE(heard.events.size(), before + 2);
    EXPECT_EQ(heard.events[before], (json{{"type", "fork"}, {"dropped", 8}, {"cycle", 12}}));
    EXPECT_EQ(heard.events[before + 1]["type"], "click");
    EXPECT_THROW(engine->rebuild(13), bench::Refusal) << "the dropped cycles are gone";
    engine->finish_cycle();
    engine->rebuild(12);
    EXPECT_EQ(shown(*engine), live.at(12));
}

TEST_F(Travel, ThePastReachesBackToTheLastFreshPanelWhileTheModulesAreTheOnesLoaded) {
    drive(10);
    EXPECT_THAT(refusal_of(0), testing::HasSubstr("cycle 1 is the earliest")) << "the panel's own first cycle ran nothing";
    engine->play(scenario("short.json"), true);
    drive(30);
    EXPECT_EQ(engine->journal().start(), 10u);
    EXPECT_EQ(refusal_of(9), "cycle 11 is the earliest that can be shown: the panel was fresh at cycle 10");
    engine->rebuild(15);
    EXPECT_EQ(shown(*engine), live.at(15));
    engine->rebuild(30);
    EXPECT_EQ(engine->results().passed, 5u);

    engine->reload("traffic", true);
    drive(35);
    EXPECT_THAT(refusal_of(32), testing::HasSubstr("the module of traffic was rebuilt at cycle 30"));
    engine->play(scenario("short.json"), true);
    drive(40);
    EXPECT_NO_THROW(engine->rebuild(38));
}

}  // namespace

namespace {

// The journal's bound counts what its inputs hold: a large scenario played from the panel as
// it stood, again and again, fills it in a few plays, long before its count of inputs would
// matter; the journal then says why no earlier cycle can be shown, and holds nothing.
TEST(Journal, ItsBoundCountsBytesWithScenariosKeptWhole) {
    auto large = std::make_shared<bench::Scenario>();
    large->cycles = 200'000;
    for (uint64_t at = 1; at <= 200'000; ++at) large->steps.push_back({at, 0, {bench::SetVariable{0x41, double(at)}}, {}, 0});
    bench::Journal journal;
    journal.restart(0, 0, 0);
    int plays = 0;
    for (; plays < 100 && journal.usable(); ++plays) {
        journal.add(uint64_t(plays), bench::JournalInput{large});
        EXPECT_LE(journal.bytes(), bench::journal_max_bytes);
    }
    EXPECT_FALSE(journal.usable());
    EXPECT_LT(plays, 30) << "each play holds its scenario's steps";
    EXPECT_THAT(journal.why_not(), testing::HasSubstr("reached its limit (128 MB)"));
    EXPECT_EQ(journal.bytes(), 0u);
}

}  // namespace
