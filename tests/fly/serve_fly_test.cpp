// `panelbench serve --fgfs` against the stand-in property server, through the server's HTTP
// side as a page sees it: the stand-in's values reach the panel every cycle, a click on a power
// lever comes back to it as a property set, and a stand-in that goes away is one line, a last
// event for the page and a clean stop.
#include <gmock/gmock.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include "test_support.h"

extern char** environ;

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

// `panelbench serve --port 0 ARGS...` in a process of its own, standard error into a file; a
// test that ends early kills it.
struct ServeProcess {
    pid_t pid = -1;
    int out = -1;  // its standard output; kept open until it ends, so its last line is written
    int port = 0;

    ServeProcess(const std::vector<std::string>& arguments, const fs::path& errors) {
        std::vector<std::string> all = {(test_support::binary_dir() / "bin/panelbench").string(), "serve", "--port", "0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        out = pipe_ends[0];
        if (failed) throw std::runtime_error("cannot start " + all[0]);
    }
    ~ServeProcess() {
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
    const auto clicked = page.Post("/api/click", R"({"x": 500, "y": 0})", "application/json");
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
