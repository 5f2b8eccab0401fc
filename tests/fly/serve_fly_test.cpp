// `panelbench serve --fgfs` against the stand-in property server, through the server's HTTP
// side as a page sees it: the stand-in's values reach the panel every cycle, a click on a power
// lever comes back to it as a property set, and a stand-in that goes away is one line, a last
// event for the page and a clean stop.
#include <gmock/gmock.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_property_server.h"
#include "spawned.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// True once `done` holds, looked at every 50 ms for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// `panelbench ARGS...` in a process of its own, standard error into a file; a test that ends
// early kills it. ServeProcess is `panelbench serve --port 0 ARGS...`.
struct BenchProcess {
    pid_t pid = -1;
    int out = -1;  // its standard output; kept open until it ends, so its last line is written
    int port = 0;

    BenchProcess(const std::vector<std::string>& arguments, const fs::path& errors) {
        std::vector<std::string> all = {(test_support::binary_dir() / "bin/panelbench").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const bench::Spawned spawned = bench::spawn_reading_output(all, errors);
        pid = spawned.pid;
        out = spawned.out;
    }
    ~BenchProcess() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        close(out);
    }

    // Waits for the address it serves at; false when it ends or stays silent first.
    bool wait_for_address() {
        std::string seen;
        const std::regex address(R"(http://127\.0\.0\.1:(\d+)/)");
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            pollfd ready{out, POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen.append(chunk, size_t(n));
            if (std::smatch found; std::regex_search(seen, found, address)) return (port = std::stoi(found[1])) > 0;
        }
        return false;
    }

    // Its exit code once it ends within `limit`; nullopt while it still runs.
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) return std::nullopt;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

struct ServeProcess : BenchProcess {
    ServeProcess(std::vector<std::string> arguments, const fs::path& errors)
        : BenchProcess(with_serve(std::move(arguments)), errors) {}
    static std::vector<std::string> with_serve(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"serve", "--port", "0"});
        return arguments;
    }
};

struct ServeFlight : testing::Test {
    fs::path dir = fs::temp_directory_path() / ("serve-fly-test-" + std::to_string(::getpid()));

    ServeFlight() {
        fs::create_directories(dir);
        std::ofstream(dir / "panel.json") << R"({"width": 700, "height": 440, "gauges": [
            {"name": "traffic", "x": 0, "y": 0}, {"name": "powerlevers", "x": 450, "y": 0}]})";
        // The table beside the layout, found as `fly` finds it.
        std::ofstream(dir / "panel.fly.json") << R"({
          "read": [
            {"property": "/velocities/vertical-speed-fps", "token": "vertical_speed", "unit": "fpm", "scale": 60, "resolution": 1},
            {"property": "/controls/engines/engine[0]/throttle", "token": "left_lever", "scale": 16383, "resolution": 1}
          ],
          "key_events": [
            {"id": "0x1011C", "property": "/controls/engines/engine[0]/throttle", "scale": 6.103888177989379e-05}
          ]})";
    }
    ~ServeFlight() override { fs::remove_all(dir); }
};

// A variable's value as the page is told it (GET /api/panel).
std::optional<double> shown(httplib::Client& page, const std::string& name) {
    const auto answer = page.Get("/api/panel");
    if (!answer || answer->status != 200) return std::nullopt;
    const json panel = json::parse(answer->body);
    for (const json& variable : panel["variables"])
        if (variable["name"] == name) return variable["value"].get<double>();
    return std::nullopt;
}

TEST_F(ServeFlight, ThePageFollowsTheFlightAClickMovesTheThrottleAndALostFlightStopsIt) {
    auto simulator = std::make_unique<test_support::FakePropertyServer>(std::map<std::string, std::string>{
        {"/velocities/vertical-speed-fps", "-11.5"}, {"/controls/engines/engine[0]/throttle", "0.25"}});
    ServeProcess serve({"--layout", (dir / "panel.json").string(), "--fgfs", simulator->address()}, dir / "errors.txt");
    ASSERT_TRUE(serve.wait_for_address()) << text_of(dir / "errors.txt");
    httplib::Client page("127.0.0.1", serve.port);
    page.set_read_timeout(10s);

    // -11.5 ft/s is -690 ft/min, kept in 1/256 m/s; a change in the simulator shows a cycle later.
    auto near = [&](const char* name, double value) {
        return eventually([&] { return std::fabs(shown(page, name).value_or(1e9) - value) <= 1; });
    };
    EXPECT_TRUE(near("vertical_speed", -690 * 0.3048 / 60 * 256));
    EXPECT_TRUE(near("left_lever", 0.25 * 16383));
    simulator->put("/velocities/vertical-speed-fps", "5");
    EXPECT_TRUE(near("vertical_speed", 300 * 0.3048 / 60 * 256));
    const auto described = page.Get("/api/panel");
    ASSERT_TRUE(described);
    EXPECT_EQ(json::parse(described->body)["feed"], "FlightGear at " + simulator->address());

    // A click at the top of the left lever: the throttle goes to full in the simulator, and
    // the lever the page shows is read back from there.
    const auto clicked = page.Post("/api/click", {{"Origin", "http://127.0.0.1:" + std::to_string(serve.port)}},
                                   R"({"x": 500, "y": 0})", "application/json");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(json::parse(clicked->body)["hit"], true);
    EXPECT_TRUE(eventually([&] { return !simulator->sets().empty(); }));
    EXPECT_THAT(simulator->sets(), testing::ElementsAre("/controls/engines/engine[0]/throttle 1.000000"));
    EXPECT_TRUE(near("left_lever", 16383));

    // A page streaming when the simulator goes away hears why, then its stream ends.
    std::mutex stream_mutex;
    std::string streamed;
    std::thread stream([&] {
        httplib::Client reader("127.0.0.1", serve.port);
        reader.set_read_timeout(10s);
        reader.Get("/api/stream", [&](const char* data, size_t length) {
            std::lock_guard lock(stream_mutex);
            streamed.append(data, length);
            return true;
        });
    });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(stream_mutex);
        return streamed.find("\"cycle\"") != std::string::npos;
    }));
    simulator.reset();
    EXPECT_EQ(serve.exit_code(10s), 1);
    stream.join();
    const std::string lost = "lost the connection to the flight simulator at 127.0.0.1:";
    EXPECT_THAT(streamed, testing::HasSubstr(R"("type":"stopped","why":")" + lost));
    const std::string errors = text_of(dir / "errors.txt");
    EXPECT_THAT(errors, testing::HasSubstr("fly: " + lost));
    EXPECT_EQ(errors.find(lost), errors.rfind(lost)) << errors;
}

}  // namespace

namespace {

// One raw HTTP exchange: sends `request` and reads until the server closes or `limit` passes.
std::string round_trip(int port, const std::string& request, std::chrono::milliseconds limit = 5s) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // As much as the server takes: it may answer and close before reading it all.
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, size_t(n));
        }
    }
    close(fd);
    return answer;
}

// A connection left open after sending `request` (by default an event stream's), read from
// now and then.
struct OpenConnection {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit OpenConnection(int port, std::string request = "") {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (request.empty()) request = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~OpenConnection() { close(fd); }
    // Waits (a few seconds at most) until the server has answered something: a stream's head
    // comes once the server has counted the stream in.
    bool answered() {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, 5000) > 0;
    }
    // Whether the server ended it (reads what came until then).
    bool ended() {
        char chunk[65536];
        while (true) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 0) <= 0) return false;
            if (recv(fd, chunk, sizeof chunk, 0) <= 0) return true;
        }
    }
};

}  // namespace

// What a hostile program on this machine (or a page of another site) can send: numbers out of
// their field, forged or unbounded requests, streams left open. Each is refused with a 4xx and
// a plain message, and the server goes on answering.
TEST_F(ServeFlight, HostileRequestsAreRefusedAndTheServerKeepsAnswering) {
    ServeProcess serve({"--layout", (dir / "panel.json").string()}, dir / "errors.txt");
    ASSERT_TRUE(serve.wait_for_address()) << text_of(dir / "errors.txt");
    const std::string host = "127.0.0.1:" + std::to_string(serve.port);
    const std::string origin = "http://" + host;
    auto post = [&](const std::string& path, const std::string& body, const std::string& headers) {
        return round_trip(serve.port, "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers +
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const std::string page = "Origin: " + origin + "\r\nContent-Type: application/json\r\n";
    struct Case {
        std::string path, body, headers, expected;
    };
    const Case cases[] = {
        {"/api/shared", R"({"name": "LIMITSELMAP", "value": 1e300})", page, "400 Bad Request"},
        {"/api/shared", R"({"name": "LIMITSELMAP", "value": 1e300})", page, "value: expected a whole number from -2147483648"},
        {"/api/variable", R"({"token": 4294967297, "value": 1})", page, "token: expected a number such as"},
        {"/api/variable", R"({"token": "0x41", "value": 1e400})", page, "value: a number beyond the range of a double"},
        {"/api/click", R"({"x": 4294967396, "y": 0})", page, "x: expected a whole number"},
        {"/api/click", R"({"x": 10.5, "y": 0})", page, "x: expected a whole number"},
        {"/api/play", R"({"text": "{}", "file": 5})", page, "\\\"file\\\": expected text"},
        {"/api/play", R"({"text": "{}", "file": ")" + std::string(5000, 'a') + R"("})", page, "expected a plain file name"},
        {"/api/control", R"({"what": "pause"})", "Content-Type: application/json\r\n", "403 Forbidden"},
        {"/api/control", R"({"what": "pause"})", "Origin: \r\nContent-Type: application/json\r\n", "403 Forbidden"},
        {"/api/control", R"({"what": "pause"})", "Origin: " + origin + "\r\nContent-Type: text/plain\r\n", "415"},
        {"/api/control", R"({"what": "pause"})", "Origin: " + origin + "\r\n", "415"},
    };
    for (const Case& c : cases) {
        const std::string answer = post(c.path, c.body, c.headers);
        EXPECT_THAT(answer, testing::HasSubstr(c.expected)) << c.path << " " << c.body.substr(0, 80);
        EXPECT_THAT(answer, testing::Not(testing::HasSubstr(" 500 "))) << c.body.substr(0, 80);
    }
    // Bodies without a stated length: chunked, or read to the end of the connection.
    const std::string chunked = "POST /api/control HTTP/1.1\r\nHost: " + host + "\r\n" + page +
                                "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(4096, ' ');
    EXPECT_THAT(round_trip(serve.port, chunked), testing::HasSubstr("411"));
    const std::string unbounded = "POST /api/control HTTP/1.1\r\nHost: " + host + "\r\n" + page + "\r\n" + std::string(4096, ' ');
    EXPECT_THAT(round_trip(serve.port, unbounded), testing::HasSubstr("411"));
    // A header line ended by a bare LF (or CR), which the library would read as two lines, so
    // that a length the gate never saw would hold the library waiting for a body.
    for (const std::string& hidden : {std::string("X-A: b\nContent-Length: 18\r\n\r\n"), std::string("X-A: b\rContent-Length: 18\r\n\r\n"),
                                      std::string("X-A: b\n\n")}) {
        const std::string request = "POST /api/control HTTP/1.1\r\nHost: " + host + "\r\n" + page + hidden;
        EXPECT_THAT(round_trip(serve.port, request), testing::HasSubstr("400 Bad Request")) << hidden;
    }

    // Streams left open: the oldest are closed and requests are still answered. Each is opened
    // once the one before is counted in, as the server's order of arrival decides which is oldest.
    std::vector<std::unique_ptr<OpenConnection>> streams;
    for (int i = 0; i < 30; ++i) {
        streams.push_back(std::make_unique<OpenConnection>(serve.port));
        ASSERT_TRUE(streams.back()->answered());
    }
    EXPECT_TRUE(eventually([&] { return streams.front()->ended(); }));
    EXPECT_FALSE(streams.back()->ended());
    const std::string panel = "GET /api/panel HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    EXPECT_THAT(round_trip(serve.port, panel), testing::HasSubstr("200 OK"));

    // Requests that never end (slowloris) or whose head has no end: cut off, others answered.
    std::vector<std::unique_ptr<OpenConnection>> slow;
    for (int i = 0; i < 100; ++i)
        slow.push_back(std::make_unique<OpenConnection>(serve.port, "GET /api/panel HTTP/1.1\r\nHost: " + host + "\r\nX-Wait: "));
    EXPECT_THAT(round_trip(serve.port, panel), testing::HasSubstr("200 OK"));
    EXPECT_TRUE(slow.front()->ended());
    const std::string endless = "GET /api/panel HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: " + std::string(1 << 20, 'x');
    EXPECT_THAT(round_trip(serve.port, endless), testing::HasSubstr("431"));
    const std::string huge = "POST /api/control HTTP/1.1\r\nHost: " + host + "\r\n" + page + "Content-Length: 400000000\r\n\r\n";
    EXPECT_THAT(round_trip(serve.port, huge), testing::HasSubstr("413"));
}

// A module that cannot be used is bad input for serve as for every command: one line, exit 2.
TEST_F(ServeFlight, AModuleWithANullRoutineIsBadInput) {
    std::ofstream(dir / "null.json") << R"({"width": 300, "height": 300, "gauges": [{"name": "probe_without_update", "x": 0, "y": 0}]})";
    ServeProcess serve({"--layout", (dir / "null.json").string(), "--modules", test_support::module_file("probe").parent_path().string()},
                       dir / "errors.txt");
    EXPECT_EQ(serve.exit_code(30s), 2);
    EXPECT_THAT(text_of(dir / "errors.txt"), testing::HasSubstr("its gauge has no update_routine (null)"));
}

// `panelbench fly` end to end against the stand-in: a recording says how many cycles were
// flown (steady ones included), SIGTERM lands the flight with everything written, and a file
// at --record that the bench did not write is refused before anything is flown.
TEST_F(ServeFlight, FlyRecordsTheCyclesFlownAndLandsOnSigterm) {
    test_support::FakePropertyServer simulator(
        {{"/velocities/vertical-speed-fps", "-11.5"}, {"/controls/engines/engine[0]/throttle", "0.25"}});
    const std::vector<std::string> flight = {"fly", "--fgfs", simulator.address(), "--layout", (dir / "panel.json").string(),
                                             "--rate", "100", "--frame-every", "0"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), flight.begin(), flight.end());
        return more;
    };

    // Notes that quote the recording's mark are still someone's notes.
    const std::string notes = "someone's notes on {\"note\": \"recorded by panelbench fly\"}\n";
    std::ofstream(dir / "foreign.json") << notes;
    BenchProcess refused(with({"--out", (dir / "refused").string(), "--record", (dir / "foreign.json").string()}), dir / "e0.txt");
    EXPECT_EQ(refused.exit_code(30s), 2);
    EXPECT_THAT(text_of(dir / "e0.txt"), testing::HasSubstr("exists and was not written by panelbench; --force replaces it"));
    EXPECT_EQ(text_of(dir / "foreign.json"), notes);
    for (const char* cycles : {"0", "1000001", "18446744073709551615"}) {
        BenchProcess beyond(with({"--cycles", cycles, "--out", (dir / "beyond").string()}), dir / "e4.txt");
        EXPECT_EQ(beyond.exit_code(30s), 2) << cycles;
        EXPECT_THAT(text_of(dir / "e4.txt"), testing::HasSubstr("--cycles")) << cycles;
    }

    BenchProcess steady(with({"--cycles", "120", "--out", (dir / "steady").string(), "--record", (dir / "steady.json").string()}),
                        dir / "e1.txt");
    EXPECT_EQ(steady.exit_code(60s), 0) << text_of(dir / "e1.txt");
    EXPECT_THAT(text_of(dir / "steady.json"), testing::HasSubstr("\"cycles\": 120,"));

    // --approve: one command makes the flight a regression scenario that passes as it stands.
    BenchProcess approved(with({"--cycles", "60", "--checkpoints", "30", "--approve", "--out", (dir / "approved-out").string(),
                                "--record", (dir / "approved.json").string()}),
                          dir / "e3.txt");
    EXPECT_EQ(approved.exit_code(60s), 0) << text_of(dir / "e3.txt");
    EXPECT_TRUE(fs::exists(dir / "approved" / "panel-c00060.png"));
    EXPECT_THAT(text_of(dir / "approved.json"), testing::HasSubstr(R"("element":"traffic.vertical_speed_needle")"));

    // SIGTERM while the recording is being approved: the replay ends with the flight, and
    // the replay's scratch folder goes too.
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    BenchProcess approving(with({"--cycles", "600", "--checkpoints", "5", "--approve", "--out", (dir / "approving-out").string(),
                                 "--record", (dir / "approving.json").string()}),
                           dir / "e5.txt");
    unsetenv("TMPDIR");
    const auto replaying = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir / "tmp", error))
            if (entry.path().filename().string().starts_with("panelbench-approve-")) return true;
        return false;
    };
    ASSERT_TRUE(eventually(replaying, 60s)) << text_of(dir / "e5.txt");
    kill(approving.pid, SIGTERM);
    EXPECT_EQ(approving.exit_code(30s), 128 + SIGTERM) << text_of(dir / "e5.txt");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream command(entry.path() / "cmdline");
        std::string line;
        if (std::getline(command, line) && line.find((dir / "approving.json").string()) != std::string::npos)
            ADD_FAILURE() << "the replay outlived the flight: " << entry.path();
    }

    BenchProcess endless(with({"--out", (dir / "endless").string(), "--record", (dir / "endless.json").string()}), dir / "e2.txt");
    ASSERT_TRUE(eventually([&] { return text_of(dir / "e2.txt").find("connected") != std::string::npos; }, 30s));
    std::this_thread::sleep_for(300ms);
    kill(endless.pid, SIGTERM);
    EXPECT_EQ(endless.exit_code(30s), 0) << text_of(dir / "e2.txt");
    EXPECT_THAT(text_of(dir / "endless.json"), testing::HasSubstr("recorded by panelbench fly"));
    EXPECT_TRUE(fs::exists(dir / "endless" / "summary.txt"));
}
