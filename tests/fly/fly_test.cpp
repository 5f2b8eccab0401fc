// The flight-simulator link against a stand-in property server: the table's errors, the
// loopback rule, a flight driving real gauges (units, absent properties, key events back),
// its recording replayed to the same events, and a simulator that goes away.
#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fake_property_server.h"
#include "flight.h"
#include "runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::string error_of(const std::string& table) {
    try {
        fly::parse_mapping(table, "t.json");
    } catch (const fly::MappingError& error) {
        return error.what();
    }
    return "";
}

TEST(PropertyTable, BadEntriesNameTheEntryAndField) {
    struct Case {
        std::string table, expected;
    };
    const Case cases[] = {
        {R"({"read": [{"property": "/a", "token": "altitude", "unit": "deg"}]})",
         "t.json: read[0].unit: 'altitude' is kept in 'm'; 'deg' cannot be converted to it"},
        {R"({"read": [{"property": "/a", "token": "0x130", "unit": "ft"}]})", "read[0].unit: '0x130' is kept in 'raw'"},
        {R"({"read": [{"property": "/a", "token": "no_such"}]})", "read[0].token: unknown variable 'no_such'"},
        {R"({"read": [{"property": "/a b", "token": "pitch"}]})", "read[0].property: '/a b' is not a property path"},
        {R"({"read": [{"property": "/a\nset /b 1", "token": "pitch"}]})", "read[0].property:"},
        {R"({"read": [{"property": "/a", "token": "pitch", "resolution": 0}]})", "read[0].resolution: expected a number above 0"},
        {R"({"read": [], "key_events": [{"id": "lever"}]})", "key_events[0].id: 'lever' is not a key event"},
        {R"({"read": [], "constants": {"pitch": "high"}})", "constants.pitch: expected a number"},
        {R"({"read": {}})", "(top).read: expected a list"},
        {"{\"read\": [", "t.json:1: not valid JSON"},
        {"{\"read\": [],\n \"constants\": {\"pitch\": -1e400}}", "t.json:2: pitch: a number beyond the range of a double"},
    };
    for (const Case& c : cases) EXPECT_THAT(error_of(c.table), HasSubstr(c.expected)) << c.table;
}

TEST(PropertyTable, TheBenchTableReadsAndEveryVariableIsKnown) {
    const fly::Mapping mapping = fly::read_mapping(test_support::source_dir() / "bench/panel.fly.json");
    EXPECT_GT(mapping.readings.size(), 20u);
    ASSERT_NE(mapping.route(0x1011C), nullptr);
    EXPECT_EQ(mapping.route(0x1011C)->property, "/controls/engines/engine[0]/throttle");
}

TEST(FlightAddress, OnlyLoopbackAddressesAreTaken) {
    for (const char* good : {"127.0.0.1:5401", "localhost:1", "127.1.2.3:65535", "[::1]:5401", "::1:80"})
        EXPECT_NO_THROW(fly::parse_address(good)) << good;
    for (const char* bad : {"10.0.0.1:5401", "example.org:5401", "0.0.0.0:5401", "127.0.0.1", "127.0.0.1:0",
                            "127.0.0.1:65536", "127.0.0.1:54x1", ":5401"})
        EXPECT_THROW(fly::parse_address(bad), fly::BadAddress) << bad;
}

// A flight over three gauges, its output and recording in a temporary folder.
struct FlightRun : testing::Test {
    fs::path dir = fs::temp_directory_path() / ("fly-test-" + std::to_string(::getpid()));
    fs::path modules = test_support::module_file("traffic").parent_path();
    std::ostringstream log, report;

    FlightRun() {
        fs::create_directories(dir);
        std::ofstream(dir / "panel.json") << R"({"width": 900, "height": 420, "gauges": [
            {"name": "traffic", "x": 0, "y": 0}, {"name": "adimain", "x": 440, "y": 0},
            {"name": "powerlevers", "x": 750, "y": 0}]})";
        std::ofstream(dir / "script.json") << R"({"cycles": 30, "steps": [
            {"at": 10, "click": {"gauge": "powerlevers", "x": 50, "y": 0}}]})";
    }
    ~FlightRun() override { fs::remove_all(dir); }

    fly::Mapping mapping() {
        return fly::parse_mapping(R"({
          "read": [
            {"property": "/orientation/pitch-deg", "token": "sphere_pitch", "unit": "deg"},
            {"property": "/velocities/vertical-speed-fps", "token": "vertical_speed", "unit": "fpm", "scale": 60, "resolution": 1},
            {"property": "/position/altitude-ft", "token": "altitude", "unit": "ft"},
            {"property": "/position/ground-elev-ft", "token": "ground_elevation", "unit": "ft"},
            {"property": "/instrumentation/nav[0]/in-range", "token": "localizer_received"},
            {"property": "/engines/engine[1]/rpm", "token": "right_engine", "default": 7},
            {"property": "/controls/engines/engine[0]/throttle", "token": "left_lever", "scale": 16383, "resolution": 1}
          ],
          "constants": {"power_1": 28},
          "decision_height": {"feet": 200},
          "key_events": [
            {"id": "0x1011C", "property": "/controls/engines/engine[0]/throttle", "scale": 6.103888177989379e-05},
            {"id": "0x1011D", "property": "/controls/engines/engine[1]/throttle", "scale": 6.103888177989379e-05}
          ]})",
                                  dir / "panel.fly.json");
    }

    // Runs `scenario` with `flight` (when given) feeding it; `watch` sees the panel each cycle,
    // `after` the gauges after each cycle's checks.
    int run(const fs::path& scenario_file, const fs::path& out, fly::Flight* flight,
            std::function<void(uint64_t, host::Panel&)> watch = nullptr,
            std::function<void(uint64_t, const std::map<std::string, host::Gauge*>&)> after = nullptr) {
        bench::Scenario scenario = bench::read_scenario(scenario_file, bench::read_element_names(modules));
        const bench::Layout layout = bench::read_layout(dir / "panel.json");
        bench::RunOptions options{.module_dir = modules, .work_dir = modules.parent_path(), .out = out, .fast = true,
                                  .progress = false};
        options.before_cycle = watch;
        options.after_cycle = after;
        options.feed = [&](const bench::FeedView& view) -> std::optional<std::vector<bench::Action>> {
            if (!flight) return std::vector<bench::Action>{};
            return flight->feed(view);
        };
        return bench::run_scenario(scenario, layout, options, report);
    }

    static std::string text(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

const std::map<std::string, std::string> approach = {
    {"/orientation/pitch-deg", "-2.5"},
    {"/velocities/vertical-speed-fps", "-11.5"},
    {"/position/altitude-ft", "163.0"},
    {"/position/ground-elev-ft", "13"},
    {"/instrumentation/nav[0]/in-range", "true"},
    {"/controls/engines/engine[0]/throttle", "0.25"},
};

TEST_F(FlightRun, PropertiesDriveTheGaugesAndALeverClickMovesTheThrottle) {
    const fly::Mapping table = mapping();
    test_support::FakePropertyServer server(approach);
    fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(server.address())), table, log);
    flight.start();
    double needle = 0, lever_after_click = 0, right_engine = 0, altitude = 0;
    std::optional<double> named_dh;
    ASSERT_EQ(run(dir / "script.json", dir / "out", &flight,
                  [&](uint64_t cycle, host::Panel& panel) {
                      if (cycle == 5) {
                          needle = panel.find("traffic")->element(1).values[0];
                          right_engine = panel.variables().get(0xAB);
                          named_dh = panel.named().read("ADI_DH");
                          altitude = panel.variables().get(0x49);
                      }
                      if (cycle == 20) lever_after_click = panel.variables().get(0x80);
                  }),
              0)
        << report.str();
    EXPECT_NEAR(needle, -690, 0.5);  // -11.5 ft/s in feet per minute, to 1/256 m/s
    EXPECT_NEAR(altitude, 163.0 * 0.3048, 1e-3);         // altitude kept in metres
    EXPECT_EQ(right_engine, 7);                     // absent: the table's default
    EXPECT_EQ(named_dh, 2);                         // 150 ft above ground, below 200: flashing
    EXPECT_EQ(lever_after_click, 16383);            // read back from the simulator after the click
    EXPECT_THAT(server.sets(), testing::ElementsAre("/controls/engines/engine[0]/throttle 1.000000"));
    // Absent properties are listed once, at start, with the value their variable keeps.
    const std::string said = log.str();
    EXPECT_THAT(said, HasSubstr("has no 1 of the table's properties"));
    EXPECT_THAT(said, HasSubstr("/engines/engine[1]/rpm -> right_engine stays 7"));
    EXPECT_EQ(said.find("/engines/engine[1]/rpm"), said.rfind("/engines/engine[1]/rpm"));
    EXPECT_TRUE(flight.history().empty()) << "a flight nobody records keeps nothing of it";
}

TEST_F(FlightRun, TheRecordingReplaysToTheSameEvents) {
    const fly::Mapping table = mapping();
    auto moving = approach;
    test_support::FakePropertyServer server(moving);
    fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(server.address())), table, log);
    flight.keep_history();
    flight.start();
    ASSERT_EQ(run(dir / "script.json", dir / "live", &flight), 0) << report.str();
    std::ofstream(dir / "recorded.json") << fly::recording_text(
        dir / "recorded.json", dir / "panel.json", 30, flight.history(), {R"({"at":10,"click":{"gauge":"powerlevers","x":50,"y":0}})"});
    const std::string recording = text(dir / "recorded.json");
    EXPECT_THAT(recording, HasSubstr(R"("layout": "panel.json")"));
    EXPECT_THAT(recording, HasSubstr(R"("named":{"ADI_DH":2.0})"));
    // Values that do not change are written once.
    EXPECT_EQ(recording.find("\"sphere_pitch\""), recording.rfind("\"sphere_pitch\""));

    ASSERT_EQ(run(dir / "recorded.json", dir / "replay", nullptr), 0) << report.str();
    const std::string live = text(dir / "live/events.jsonl");
    EXPECT_THAT(live, HasSubstr("\"key_event\""));
    EXPECT_EQ(text(dir / "replay/events.jsonl"), live);
}

// With --approve the recording also expects what the gauges showed at each checkpoint: it
// passes as recorded, and fails, naming the element, once the flight it replays is changed.
TEST_F(FlightRun, AnApprovedRecordingExpectsTheValuesSeenAndFailsWhenTheFlightChanges) {
    test_support::FakePropertyServer server(approach);
    fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(server.address())), mapping(), log);
    flight.keep_history();
    flight.start();
    const bench::Layout layout = bench::read_layout(dir / "panel.json");
    fly::ObservedValues observed(10, bench::with_placements(bench::read_element_names(modules), layout));
    ASSERT_EQ(run(dir / "script.json", dir / "live", &flight, nullptr,
                  [&](uint64_t cycle, const auto& gauges) { observed.after_cycle(cycle, gauges); }),
              0)
        << report.str();
    std::vector<std::string> steps = observed.steps(30);
    ASSERT_EQ(steps.size(), 3u);  // cycles 10, 20 and 30
    steps.insert(steps.begin(), R"({"at":10,"click":{"gauge":"powerlevers","x":50,"y":0}})");
    nlohmann::json recording =
        nlohmann::json::parse(fly::recording_text(dir / "recorded.json", dir / "panel.json", 30, flight.history(), steps));
    const std::string text = recording.dump();
    // -11.5 ft/s in feet per minute, within a millionth of it.
    EXPECT_THAT(text, HasSubstr(R"({"element":"traffic.vertical_speed_needle","tolerance":0.000689635815)"));
    EXPECT_THAT(text, HasSubstr(R"("element":"adimain.)"));
    EXPECT_THAT(text, HasSubstr(R"("visible":false)"));  // hidden elements are expected hidden
    std::ofstream(dir / "recorded.json") << text;
    report.str("");
    ASSERT_EQ(run(dir / "recorded.json", dir / "replay", nullptr), 0) << report.str();
    EXPECT_THAT(report.str(), testing::ContainsRegex("[0-9]{3,} passed, 0 failed"));

    for (nlohmann::json& step : recording["steps"])
        if (step.contains("set") && step["set"].contains("vertical_speed")) step["set"]["vertical_speed"] = -300;
    std::ofstream(dir / "changed.json") << recording.dump();
    report.str("");
    EXPECT_EQ(run(dir / "changed.json", dir / "changed", nullptr), 1);
    EXPECT_THAT(report.str(), HasSubstr("changed.json:1 (cycle 10): traffic.vertical_speed_needle expected value -689.636"));
}

// A reading JSON has no number for (an infinity from a scaled 1e308, a NaN) makes a recording
// that `run` reads back as the same value.
TEST_F(FlightRun, NonFiniteReadingsAreRecordedInAFormRunAccepts) {
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<fly::CycleActions> history = {
        {0, {bench::SetVariable{0x41, -infinity}, bench::SetVariable{0x49, 1.0}}},
        {1, {bench::SetVariable{0x49, std::nan("")}}},
    };
    const std::string recording = fly::recording_text(dir / "recorded.json", dir / "panel.json", 2, history, {});
    std::ofstream(dir / "recorded.json") << recording;
    const bench::Scenario read =
        bench::read_scenario(dir / "recorded.json", bench::read_element_names(test_support::module_file("adimain").parent_path()));
    ASSERT_EQ(read.steps.size(), 2u);
    ASSERT_EQ(read.steps[0].actions.size(), 2u);
    const auto first = std::find_if(read.steps[0].actions.begin(), read.steps[0].actions.end(),
                                    [](const bench::Action& action) { return std::get<bench::SetVariable>(action).token == 0x41; });
    ASSERT_NE(first, read.steps[0].actions.end());
    EXPECT_EQ(std::get<bench::SetVariable>(*first).value, -infinity);
    EXPECT_TRUE(std::isnan(std::get<bench::SetVariable>(read.steps[1].actions[0]).value));
}

TEST_F(FlightRun, ASimulatorThatGoesAwayEndsTheFlightWithOneLine) {
    const fly::Mapping table = mapping();
    // Hangs up in the middle of the fourth cycle's read: the start reads the table and the two
    // key events' properties, then cycles 0 to 2 read the table.
    test_support::FakePropertyServer server(approach, int(table.readings.size()) * 4 + 2 + 3);
    fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(server.address())), table, log);
    flight.start();
    uint64_t last = 0;
    EXPECT_EQ(run(dir / "script.json", dir / "out", &flight, [&](uint64_t cycle, host::Panel&) { last = cycle; }), 0);
    EXPECT_EQ(last, 3u);
    EXPECT_THAT(log.str(), HasSubstr("fly: lost the connection to the flight simulator at " + server.address() +
                                     "; the flight ends at cycle 3\n"));
    EXPECT_THAT(flight.lost().value_or(""), HasSubstr("lost the connection"));
    // What was flown is still written.
    EXPECT_THAT(text(dir / "out/summary.txt"), HasSubstr(": 2 cycles"));
}

TEST(FlightLink, NoSimulatorIsOneLine) {
    try {
        fly::PropertyLink link(fly::parse_address("127.0.0.1:1"));
        FAIL() << "connected to port 1";
    } catch (const fly::LinkLost& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot connect to the flight simulator at 127.0.0.1:1"));
    }
}

// A property server that answers each request line as a test tells it to, for the ways a
// server goes wrong that the stand-in does not play.
class ScriptedServer {
public:
    using Answer = std::function<void(int client)>;  // called once per request line
    explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        shutdown(listener_, SHUT_RDWR);
        done_ = true;
        thread_.join();
        close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // Each answer leaves at once, as a simulator's does: without this, a line written
        // while the last one waits for its acknowledgement is held back for tens of milliseconds.
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string buffer;
        char chunk[4096];
        while (!done_) {
            pollfd ready{client, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            for (size_t end; !done_ && (end = buffer.find('\n')) != std::string::npos;) {
                const bool get = buffer.rfind("get ", 0) == 0;
                buffer.erase(0, end + 1);
                if (get) answer_(client);
            }
        }
        close(client);
    }

    Answer answer_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void say(int client, const std::string& text) { send(client, text.data(), text.size(), MSG_NOSIGNAL); }

// The deadline of a cycle follows the simulator: slow answers while it starts and slow but
// steady ones are waited for; once it answers quickly, a cycle whose lines each come just in
// time, or no answer at all, ends the flight at the cycle's deadline.
TEST(FlightLink, TheDeadlineWaitsForAStartingOrSteadilySlowSimulatorOnly) {
    using namespace std::chrono_literals;
    const std::vector<std::string> five = {"/a", "/b", "/c", "/d", "/e"};
    constexpr int rounds = int(fly::PropertyLink::settling_answers) + 5;
    // Each line's delay in a round, by the round; below 0: no answer.
    using Pace = std::function<std::chrono::milliseconds(int round)>;
    struct Case {
        const char* what;
        Pace pace;
        std::string expected;  // "" when every round is answered
    };
    // A settled cycle is given 50 ms (or four times the slowest recent round, should a loaded
    // machine slow the quick ones); the start allowance is 500 ms. A round of five lines 20 ms
    // apart takes at least 100 ms, one of lines 60 ms apart 300 ms: six times a settled cycle.
    const Case cases[] = {
        {"slow first answers, then quick ones", [](int round) { return round < 3 ? 20ms : 0ms; }, ""},
        {"slow but steady from the start", [](int) { return 20ms; }, ""},
        {"quick, then each line in time but the cycle past it",
         [](int round) { return round < rounds - 1 ? 0ms : 60ms; }, "did not answer within"},
        {"quick, then silent", [](int round) { return round < rounds - 1 ? 0ms : -1ms; }, "did not answer within"},
    };
    for (const Case& c : cases) {
        std::atomic<int> lines{0};
        ScriptedServer server([&](int client) {
            const std::chrono::milliseconds delay = c.pace(lines++ / int(five.size()));
            if (delay < 0ms) return;
            std::this_thread::sleep_for(delay);
            say(client, "1\r\n");
        });
        fly::PropertyLink link(fly::parse_address(server.address()), 50ms);
        std::string lost;
        int round = 0;
        try {
            for (; round < rounds; ++round) {
                link.begin_cycle();
                link.get(five);
            }
        } catch (const fly::LinkLost& error) {
            lost = error.what();
        }
        if (c.expected.empty()) {
            EXPECT_EQ(lost, "") << c.what << ", round " << round;
        } else {
            EXPECT_THAT(lost, HasSubstr(c.expected)) << c.what;
            EXPECT_EQ(round, rounds - 1) << c.what << ": ended in another round than the slow one";
        }
    }
}

// A link whose cycles are never begun (a second look at the simulator beside a flight) gives
// each request a deadline of its own, however long after connecting it asks.
TEST(FlightLink, ALinkWithoutCyclesTimesEachRequest) {
    using namespace std::chrono_literals;
    ScriptedServer server([](int client) { std::this_thread::sleep_for(30ms), say(client, "1\r\n"); });
    fly::PropertyLink link(fly::parse_address(server.address()), 50ms);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(link.get({"/a"}).at(0), "1") << "request " << i;
}

// A simulator's slow answers while it starts are neither a loss nor a reason to tell its user
// to serve the property server more often; answers that stay slow are.
TEST_F(FlightRun, OnlyAnswersThatStaySlowAreToldOf) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::chrono::milliseconds first, then;  // each line's delay in the first rounds, and after
        bool told;
    };
    // Seven properties a round: lines 22 ms apart take over the 150 ms that are too slow.
    const Case cases[] = {{"slow while it starts", 40ms, 0ms, false}, {"slow throughout", 22ms, 22ms, true}};
    for (const Case& c : cases) {
        std::atomic<int> lines{0};
        ScriptedServer server([&](int client) {
            std::this_thread::sleep_for(lines++ < 20 ? c.first : c.then);
            say(client, "1\r\n");
        });
        std::ostringstream log;
        fly::Flight flight(std::make_unique<fly::PropertyLink>(fly::parse_address(server.address()), 100ms), mapping(), log);
        flight.start();
        for (uint64_t cycle = 0; cycle < fly::PropertyLink::settling_answers; ++cycle) flight.feed({cycle, {}, {}});
        EXPECT_EQ(flight.lost(), std::nullopt) << c.what;
        EXPECT_EQ(log.str().find("too slow for every cycle") != std::string::npos, c.told) << c.what << ": " << log.str();
    }
}

// An endless line is cut off; a reply to no request ends the flight; a stop ends any wait.
TEST(FlightLink, EndlessOrOutOfStepServersEndTheFlightWithOneLine) {
    using namespace std::chrono_literals;
    const std::vector<std::string> five = {"/a", "/b", "/c", "/d", "/e"};
    struct Case {
        const char* what;
        ScriptedServer::Answer answer;
        std::string expected;
    };
    const Case cases[] = {
        {"an endless line", [](int client) { say(client, std::string(256 * 1024, 'x')); }, "sent a line longer than 65536 bytes"},
        {"two replies to one request", [](int client) { say(client, "1\r\n2\r\n"); }, "answered out of step"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.answer);
        fly::PropertyLink link(fly::parse_address(server.address()), 1000ms);
        std::string lost;
        try {
            for (int cycle = 0; cycle < 3; ++cycle) {
                link.begin_cycle();
                link.get(five);
                std::this_thread::sleep_for(20ms);  // the stray reply arrives meanwhile
            }
        } catch (const fly::LinkLost& error) {
            lost = error.what();
        }
        EXPECT_THAT(lost, HasSubstr(c.expected)) << c.what;
    }

    ScriptedServer silent([](int) {});
    fly::PropertyLink link(fly::parse_address(silent.address()), 3600s);
    std::atomic<bool> stop{false};
    link.stop_on(&stop);
    std::thread stopper([&] { std::this_thread::sleep_for(100ms), stop = true; });
    link.begin_cycle();
    EXPECT_THROW(link.get(five), fly::LinkStopped);
    stopper.join();
}

}  // namespace
