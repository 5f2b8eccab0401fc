// panelbench check as a gauge developer runs it: on `faultlamp`, whose faults are planted
// behind particular inputs, and on `traffic`, which holds every invariant.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "file_mapping.h"
#include "scenario.h"
#include "scenario_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A temporary folder of the test's own, removed with it.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "check-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
};

struct Ran {
    int exit_code = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string output;  // standard output and error
};

// Runs panelbench with `arguments` from a scratch folder.
Ran panelbench(const std::string& arguments, const fs::path& folder) {
    const fs::path log = folder / "output.txt";
    const std::string command = "cd '" + folder.string() + "' && '" + (test_support::binary_dir() / "bin" / "panelbench").string() +
                                "' " + arguments + " >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    Ran ran;
    // The shell reports a child ended by signal N as exit code 128 + N.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code > 128) ran.signal = code - 128;
    else ran.exit_code = code;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    ran.output = text.str();
    return ran;
}

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

const json* failure(const json& report, const std::string& invariant) {
    for (const json& gauge : report["gauges"])
        for (const json& found : gauge["failures"])
            if (found["invariant"] == invariant) return &found;
    return nullptr;
}

// `check --reproduce FILE` in `folder`: it ends with a finding, and this is its failure of
// `invariant` (null when it has none).
json reproduced(const fs::path& folder, const std::string& file, const std::string& invariant) {
    const Ran ran = panelbench("check --budget 0.3 --json replay.json --reproduce '" + file + "'", folder);
    EXPECT_EQ(ran.exit_code, 1) << ran.output;
    const json replay = read_json(folder / "replay.json");
    const json* found = failure(replay, invariant);
    return found ? *found : json();
}

// A panel of the planted-fault gauge alone.
constexpr const char* faultlamp_panel = R"({"width": 100, "height": 80, "gauges": [{"name": "faultlamp", "x": 0, "y": 0}]})";

// Every planted fault found once: the check is run once for the whole table.
class PlantedFaults : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new Folder;
        checked = new Ran(panelbench("check faultlamp --seed 1 --cases 60 --jobs 3 --budget 0.3 --out reports "
                                     "--json report.json --junit report.xml",
                                     folder->path));
    }
    static void TearDownTestSuite() {
        delete checked;
        delete folder;
    }
    static Folder* folder;
    static Ran* checked;
};
Folder* PlantedFaults::folder = nullptr;
Ran* PlantedFaults::checked = nullptr;

struct Planted {
    const char* invariant;
    const char* routine;
    bool run_dies;  // `panelbench run` of the reproducer ends the process too
};

const Planted planted[] = {
    {"crash", "update_routine", true},
    {"undefined-behaviour", "update_routine", true},
    {"hang", "mouse callback", false},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator hides allocations from the check
    {"allocation", "update_routine", false},
#endif
    {"key-event", "mouse callback", false},
    {"file-write", "", false},
    {"shared-write", "", false},
    {"rule.volts-lamp", "", false},
};

TEST_F(PlantedFaults, each_is_found_in_its_routine_and_shrunk_to_a_reproducer_that_replays_it) {
    ASSERT_EQ(checked->exit_code, 1) << checked->output;
    const json report = read_json(folder->path / "report.json");
    for (const Planted& fault : planted) {
        SCOPED_TRACE(fault.invariant);
        const json* found = failure(report, fault.invariant);
        ASSERT_NE(found, nullptr) << checked->output;
        EXPECT_EQ((*found)["routine"], fault.routine);
        const fs::path reproducer = (*found)["reproducer"].get<std::string>();
        ASSERT_TRUE(fs::exists(reproducer));
        // Shrunk: the one input that reaches the fault, a few cycles past it at most.
        const json scenario = read_json(reproducer);
        EXPECT_LE(scenario["steps"].size(), 2u) << scenario.dump();
        EXPECT_LE(scenario["cycles"].get<uint64_t>(), (*found)["cycle"].get<uint64_t>() + 2) << scenario.dump();

        const json again = reproduced(folder->path, reproducer.string(), fault.invariant);
        ASSERT_FALSE(again.is_null());
        EXPECT_EQ(again["cycle"], (*found)["cycle"]);
    }
}

TEST_F(PlantedFaults, a_crash_under_run_is_one_line_naming_the_gauge_routine_and_cycle) {
    const json report = read_json(folder->path / "report.json");
    for (const Planted& fault : planted) {
        if (!fault.run_dies) continue;
        SCOPED_TRACE(fault.invariant);
        const json& found = *failure(report, fault.invariant);
        const Ran ran = panelbench("run --fast --frames none --out run-out '" + found["reproducer"].get<std::string>() + "'",
                                   folder->path);
        EXPECT_NE(ran.signal, 0) << ran.output;
        EXPECT_NE(ran.output.find("panelbench: gauge faultlamp crashed in " + std::string(fault.routine) + " at cycle " +
                                  std::to_string(found["cycle"].get<uint64_t>())),
                  std::string::npos)
            << ran.output;
    }
}

TEST_F(PlantedFaults, a_broken_rule_under_run_with_rules_fails_at_the_same_cycle) {
    const json report = read_json(folder->path / "report.json");
    for (const Planted& fault : planted) {
        const std::string invariant = fault.invariant;
        if (invariant.rfind("rule.", 0) != 0) continue;
        SCOPED_TRACE(invariant);
        const json& found = *failure(report, invariant);
        const Ran ran = panelbench("run --fast --frames none --rules --out run-rules-out '" + found["reproducer"].get<std::string>() + "'",
                                   folder->path);
        EXPECT_EQ(ran.exit_code, 1) << ran.output;
        EXPECT_NE(ran.output.find("rule " + invariant.substr(5) + " (\""), std::string::npos) << ran.output;
        EXPECT_NE(ran.output.find("broken at cycle " + std::to_string(found["cycle"].get<uint64_t>())), std::string::npos)
            << ran.output;
    }
}

// A run that a gauge crashes leaves what it played so far beside its output, and the crash
// line names it; `check --reproduce` of it reaches the same crash, on the whole panel, with the
// key events another gauge declares sent on the way. A second crashing run to the same output
// replaces the first one's.
TEST(Check, a_crash_under_run_leaves_what_was_played_as_a_scenario_that_reproduces_it) {
    const Folder folder;
    std::ofstream(folder.path / "panel.json") << R"({"width": 326, "height": 339, "gauges": [
        {"name": "faultlamp", "x": 0, "y": 0}, {"name": "powerlevers", "x": 100, "y": 0}]})";
    bench::Scenario scenario;
    scenario.name = "flight";
    scenario.cycles = 30;
    scenario.steps = {
        {1, 0, {bench::SetVariable{0x41, 500}}, {}, 0},
        {2, 0, {bench::Click{"faultlamp", 20, 40}, bench::Click{"powerlevers", 50, 100}}, {}, 0},
        {3, 0, {bench::RampVariable{0xAA, 0.0, 28.0, 4}, bench::KillGauge{"faultlamp"}, bench::ReloadGauge{"faultlamp"}}, {}, 0},
        {9, 0, {bench::SetVariable{0x87, std::numeric_limits<double>::quiet_NaN()}}, {}, 0},
        {12, 0, {bench::SetVariable{0x41, 0}}, {}, 0},
    };
    std::ofstream(folder.path / "flight.json") << bench::scenario_json(scenario, "panel.json").dump();
    const fs::path kept = folder.path / "out" / "crashed.json";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Ran ran = panelbench("run --fast --frames none --out out flight.json", folder.path);
        EXPECT_EQ(ran.signal, SIGSEGV) << ran.output;
        EXPECT_NE(ran.output.find("crashed in update_routine at cycle 9 (SIGSEGV)"), std::string::npos) << ran.output;
        EXPECT_NE(ran.output.find("played so far: " + kept.string()), std::string::npos) << ran.output;
        ASSERT_TRUE(fs::exists(kept)) << ran.output;
        const json played = read_json(kept);
        EXPECT_EQ(played["cycles"], 9) << played.dump();
        EXPECT_EQ(played["steps"].size(), 7u) << played.dump();  // one action a step
        EXPECT_FALSE(fs::exists(folder.path / ".out.lock"));
    }
    const json crash = reproduced(folder.path, "out/crashed.json", "crash");
    ASSERT_FALSE(crash.is_null());
    EXPECT_EQ(crash["routine"], "update_routine");
    EXPECT_EQ(crash["cycle"], 9);
}

// A file written above the gauge's current folder is seen as one written in it.
TEST(Check, a_file_written_above_the_current_folder_is_a_file_write) {
    {
        const Folder folder;
        std::ofstream(folder.path / "panel.json") << faultlamp_panel;
        bench::Scenario scenario;
        scenario.name = "above";
        scenario.cycles = 40;
        scenario.steps = {{30, 0, {bench::SetVariable{0x41, 7007}}, {}, 0}};
        std::ofstream(folder.path / "above.json") << bench::scenario_json(scenario, "panel.json").dump();
        const json written = reproduced(folder.path, "above.json", "file-write");
        ASSERT_FALSE(written.is_null());
        EXPECT_EQ(written["cycle"], 30);
        EXPECT_NE(written["detail"].get<std::string>().find("'../faultlamp.log'"), std::string::npos) << written.dump();
    }
}

// A gauge that ends the process, overflows its stack or reaches outside it is a crash where it
// happened, for `run` as for `check`: the line names the routine and cycle, what was played is
// kept, and the run does not end as a finished one would.
TEST(Check, a_gauge_that_ends_or_splits_the_process_is_a_crash_in_its_routine) {
    const Folder folder;
    std::ofstream(folder.path / "panel.json") << faultlamp_panel;
    const struct {
        double vertical_speed;
        const char* what;
    } faults[] = {
        {7001, "(it called exit)"},
        {7002, "(it called _exit)"},
        {7003, "(it closed a descriptor of the bench's own)"},
        {7004, "(SIGSEGV)"},
        {7005, "(it forked the process)"},
        {7006, "(it sent a signal to another process)"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        bench::Scenario scenario;
        scenario.name = "ends";
        scenario.cycles = 40;
        scenario.steps = {{30, 0, {bench::SetVariable{0x41, fault.vertical_speed}}, {}, 0}};
        std::ofstream(folder.path / "ends.json") << bench::scenario_json(scenario, "panel.json").dump();
        fs::remove_all(folder.path / "out");
        const Ran ran = panelbench("run --fast --frames none --out out ends.json", folder.path);
        EXPECT_NE(ran.signal, 0) << ran.output;
        EXPECT_NE(ran.output.find("panelbench: gauge faultlamp crashed in update_routine at cycle 30 " +
                                  std::string(fault.what)),
                  std::string::npos)
            << ran.output;
        EXPECT_TRUE(fs::exists(folder.path / "out" / "crashed.json")) << ran.output;
        EXPECT_FALSE(fs::exists(folder.path / "out" / "alsoft.conf"));

        const json crash = reproduced(folder.path, "ends.json", "crash");
        ASSERT_FALSE(crash.is_null());
        EXPECT_EQ(crash["routine"], "update_routine");
        EXPECT_EQ(crash["cycle"], 30);
    }
}

// A reproducer never replaces a file that stands at its name: it takes the next free one.
TEST_F(PlantedFaults, a_reproducer_takes_a_new_name_beside_a_file_of_its_name) {
    const json report = read_json(folder->path / "report.json");
    const json& crash = *failure(report, "crash");
    const fs::path first = crash["reproducer"].get<std::string>();
    const fs::path theirs = folder->path / "again" / "reproducers" / first.filename();
    fs::create_directories(theirs.parent_path());
    std::ofstream(theirs) << "kept\n";
    const Ran ran = panelbench("check faultlamp --cases 1 --seed " + std::to_string(crash["seed"].get<uint64_t>()) +
                                   " --budget 0.3 --out again --json again.json",
                               folder->path);
    EXPECT_EQ(ran.exit_code, 1) << ran.output;
    std::ifstream kept(theirs);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "kept");
    const fs::path written = (*failure(read_json(folder->path / "again.json"), "crash"))["reproducer"].get<std::string>();
    EXPECT_EQ(written.filename(), first.stem().string() + "-2.json");
    EXPECT_EQ(read_json(written)["layout"], first.stem().string() + "-2.panel.json");
    EXPECT_TRUE(fs::exists(written.parent_path() / (first.stem().string() + "-2.panel.json")));
}

TEST_F(PlantedFaults, junit_has_one_testcase_per_invariant_failing_where_the_json_does) {
    std::ifstream in(folder->path / "report.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    EXPECT_NE(xml.find("failures=\"" + std::to_string(std::size(planted)) + "\""), std::string::npos) << xml;
    for (const Planted& fault : planted)
        EXPECT_NE(xml.find("name=\"" + std::string(fault.invariant) + "\"><failure"), std::string::npos) << fault.invariant;
    EXPECT_NE(xml.find("name=\"leak\"></testcase>"), std::string::npos) << xml;
}

TEST(Check, a_sound_gauge_holds_every_invariant) {
    const Folder folder;
    const Ran ran = panelbench("check traffic --seed 1 --cases 8 --jobs 3 --out reports --json report.json", folder.path);
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    const json report = read_json(folder.path / "report.json");
    EXPECT_EQ(report["gauges"][0]["held"], true);
    EXPECT_EQ(report["gauges"][0]["cases"], 8);
    EXPECT_FALSE(fs::exists(folder.path / "reports" / "reproducers"));
}

// Everything below `/proc` that names `text` in its command line: the processes still running it.
std::vector<std::string> processes_naming(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string line;
        if (std::getline(in, line, '\n') && line.find(text) != std::string::npos) found.push_back(entry.path().filename());
    }
    return found;
}

// The shared-memory objects of the children of check `pid` run in the namespace `space`.
size_t children_shared_objects(const std::string& space, pid_t pid) {
    std::set<std::string> prefixes;
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        prefixes.insert(entry.path().filename().string().substr(0, platform::shared_memory_prefix("x").size()));
    size_t found = 0;
    for (int child = 1; child < 100000; ++child)
        found += prefixes.count(
            platform::shared_memory_prefix(space + "|check-" + std::to_string(pid) + "-" + std::to_string(child)));
    return found;
}

// Interrupted, check ends as the signal ends a program, and leaves no child running, no
// temporary folder and no shared memory of its children behind. Killed outright (SIGKILL), it
// cannot clear up: the next check clears what it left.
TEST(Check, an_interrupted_check_leaves_no_process_folder_or_shared_memory_behind) {
    const Folder folder;
    const fs::path temporary = folder.path / "tmp", reports = folder.path / "reports";
    fs::create_directories(temporary);
    const std::string space = folder.path.string();
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", temporary.c_str(), 1);
            setenv("PANEL_SHM_NAMESPACE", space.c_str(), 1);
            const std::string binary = (test_support::binary_dir() / "bin" / "panelbench").string();
            execl(binary.c_str(), binary.c_str(), "check", "limitsel", "--cases", "0", "--seconds", "600", "--jobs", "2",
                  "--out", reports.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Interrupted once a case has mapped the thrust panel's shared word (a bound for a
        // stuck start, not a timing).
        for (int wait = 0; wait < 1200 && children_shared_objects(space, pid) == 0; ++wait) usleep(50000);
        EXPECT_FALSE(fs::is_empty(temporary)) << "no case started";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        if (signal == SIGKILL) {
            // Its children end with it; a sound check with the same temporary folder clears
            // their folders and shared memory.
            for (int wait = 0; wait < 200 && !processes_naming(reports.string()).empty(); ++wait) usleep(50000);
            EXPECT_FALSE(fs::is_empty(temporary)) << "a check killed outright cannot clear up";
            const std::string next = "TMPDIR='" + temporary.string() + "' PANEL_SHM_NAMESPACE='" + space + "' '" +
                                     (test_support::binary_dir() / "bin" / "panelbench").string() +
                                     "' check traffic --cases 1 --out '" + (folder.path / "next").string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(next.c_str()), 0);
        }
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_TRUE(processes_naming(reports.string()).empty());
        EXPECT_EQ(children_shared_objects(space, pid), 0u);
    }
}

// The cases written for replaying elsewhere are the scenarios check plays: `run` plays them,
// the unsigned named variable (adimain's FD_XBAR, which takes no -1) included.
// Coverage needs modules built with counters (the coverage preset); without them the report
// says so and the check goes on as without --coverage.
TEST(Check, coverage_of_a_module_without_counters_is_a_note) {
    const Folder folder;
    const Ran ran = panelbench("check traffic --coverage --cases 4 --jobs 2 --json report.json", folder.path);
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_NE(ran.output.find("note: no coverage counters"), std::string::npos) << ran.output;
    EXPECT_FALSE(read_json(folder.path / "report.json")["gauges"][0].contains("coverage"));
}

TEST(Check, written_cases_play_under_run) {
    const Folder folder;
    const Ran wrote = panelbench("check traffic adimain --seed 1 --cases 6 --strict 1 --write-cases cases", folder.path);
    ASSERT_EQ(wrote.exit_code, 0) << wrote.output;
    for (const char* gauge : {"traffic", "adimain"}) {
        for (int seed = 1; seed <= 6; ++seed) {
            const std::string name = std::string(gauge) + "-seed" + std::to_string(seed);
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(folder.path / "cases" / (name + ".panel.json")));
            fs::remove_all(folder.path / "out");
            const Ran ran = panelbench("run --fast --frames none --out out cases/" + name + ".json", folder.path);
            EXPECT_EQ(ran.exit_code, 0) << ran.output;
        }
    }
}

// What check writes, `run` reads back as the same actions: values JSON cannot hold and
// click flags included.
TEST(Check, a_written_scenario_reads_back_as_the_same_actions) {
    bench::Scenario scenario;
    scenario.name = "round";
    scenario.cycles = 9;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    scenario.steps = {
        {1, 0, {bench::SetVariable{0x41, nan}}, {}, 0},
        {2, 0, {bench::SetVariable{0x41, -inf}, bench::SetVariable{0x87, 4.9e-324}}, {}, 0},
        {3, 0, {bench::Click{"traffic", 5, 6, 0x10000000}}, {}, 0},
        {4, 0, {bench::KillGauge{"traffic"}, bench::ReloadGauge{"traffic"}}, {}, 0},
        {5, 0, {bench::RampVariable{0x41, inf, -1e300, 3}}, {}, 0},
    };
    const bench::Scenario read = bench::parse_scenario(bench::scenario_json(scenario, "panel.json").dump(), "round.json",
                                                       {{"traffic", {"traffic_face"}}});
    ASSERT_EQ(read.steps.size(), scenario.steps.size());
    EXPECT_TRUE(std::isnan(std::get<bench::SetVariable>(read.steps[0].actions[0]).value));
    // Settings of one cycle are read by the variables' names.
    auto set_of = [&](uint32_t token) {
        for (const bench::Action& action : read.steps[1].actions)
            if (std::get<bench::SetVariable>(action).token == token) return std::get<bench::SetVariable>(action).value;
        return 0.0;
    };
    EXPECT_EQ(set_of(0x41), -inf);
    EXPECT_EQ(set_of(0x87), 4.9e-324);
    EXPECT_EQ(std::get<bench::Click>(read.steps[2].actions[0]).flags, 0x10000000u);
    EXPECT_TRUE(std::holds_alternative<bench::KillGauge>(read.steps[3].actions[0]));
    EXPECT_TRUE(std::holds_alternative<bench::ReloadGauge>(read.steps[3].actions[1]));
    const auto& ramp = std::get<bench::RampVariable>(read.steps[4].actions[0]);
    EXPECT_EQ(ramp.from, inf);
    EXPECT_EQ(ramp.to, -1e300);
    EXPECT_EQ(ramp.cycles, 3u);
}

// The reader takes a step's kinds in the order of their names: actions of one cycle are
// written so that they are applied again in the order they were, variables by name.
TEST(Check, a_written_cycle_keeps_the_order_of_its_actions) {
    bench::Scenario scenario;
    scenario.name = "order";
    scenario.cycles = 2;
    const std::vector<bench::Action> applied = {bench::SetVariable{0x41, 1}, bench::Click{"traffic", 5, 6},
                                                bench::SetVariable{0x41, 2}, bench::KillGauge{"traffic"},
                                                bench::ReloadGauge{"traffic"}, bench::WriteNamed{"FD_XBAR", 3}};
    scenario.steps = {{1, 0, applied, {}, 0}};
    const nlohmann::json written = bench::scenario_json(scenario, "panel.json");
    EXPECT_NE(written.dump().find(R"("set":{"vertical_speed":1.0})"), std::string::npos) << written.dump();
    const bench::Scenario read = bench::parse_scenario(written.dump(), "order.json", {{"traffic", {"traffic_face"}}});
    std::vector<bench::Action> again;
    for (const bench::Step& step : read.steps) again.insert(again.end(), step.actions.begin(), step.actions.end());
    ASSERT_EQ(again.size(), applied.size());
    for (size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(again[i].index(), applied[i].index()) << i;
    EXPECT_EQ(std::get<bench::SetVariable>(again[2]).value, 2.0);
}

}  // namespace
