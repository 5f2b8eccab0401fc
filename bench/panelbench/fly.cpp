// panelbench fly [--fgfs HOST:PORT] [--layout FILE] [--out DIR] [--record FILE [--checkpoints N] [--approve]]: drives the
// panel from a running flight simulator, live, through the property table beside the layout;
// the panel's key events go back to the simulator.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "commands.h"
#include "flight.h"
#include "layout.h"
#include "output_file.h"
#include "run_limits.h"
#include "runner.h"
#include "scenario.h"
#include "scenario_writer.h"
#include "scratch_folder.h"
#include "spawned.h"

namespace panelbench {
namespace {

namespace fs = std::filesystem;

struct FlyArguments {
    std::string fgfs = "127.0.0.1:5401";
    std::string layout = "bench/panel.json";
    std::string table, out, record, script;
    uint64_t cycles = 0;
    uint64_t frame_every = 180;
    uint64_t checkpoints = 0;
    double rate = 18.0;
    bool force = false;
    bool approve = false;
};

std::atomic<bool> landing{false};

// The script's steps as the recording keeps them: what they do, without what they expect.
std::vector<std::string> script_actions(const fs::path& script) {
    std::ifstream in(script, std::ios::binary);
    std::vector<std::string> steps;
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object() || !root.contains("steps") || !root["steps"].is_array()) return steps;
    for (nlohmann::json step : root["steps"]) {
        if (!step.is_object()) continue;
        step.erase("expect");
        step.erase("note");
        if (step.size() > 1) steps.push_back(step.dump());
    }
    return steps;
}

// `--approve`: the recording is played once by `panelbench run FILE --fast --approve`, which
// writes its missing picture references and shows that it passes as it stands. It runs in a
// process of its own, as a person would run it: this one's sound library has already taken
// its configuration (the flight's captured sound), and a replay needs a fresh one. Returns
// whether it passed; its summary goes to `report`. Ctrl-C or SIGTERM meanwhile ends the replay
// first (it removes what it wrote), then its scratch folder, then this process by that signal.
bool approve_recording(const fs::path& recording, std::ostream& report) {
    static volatile sig_atomic_t stopped_by = 0;
    struct sigaction stop {};
    stop.sa_handler = [](int signal) { stopped_by = signal; };
    sigemptyset(&stop.sa_mask);  // no SA_RESTART: the read below returns to look
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &stop, nullptr);
    std::optional<bench::ScratchFolder> folder(std::in_place, "panelbench-approve");
    const bench::Spawned replay = bench::spawn_reading_output(
        {fs::read_symlink("/proc/self/exe").string(), "run", recording.string(), "--fast", "--approve", "--out",
         (folder->path() / "replay").string()});
    std::string summary;
    char chunk[4096];
    bool told = false;
    for (ssize_t n; (n = read(replay.out, chunk, sizeof chunk)) != 0;) {
        if (stopped_by && !told) kill(replay.pid, stopped_by), told = true;
        if (n > 0) summary.append(chunk, size_t(n));
        else if (errno != EINTR) break;
    }
    close(replay.out);
    int status = 0;
    while (waitpid(replay.pid, &status, 0) < 0 && errno == EINTR) {
        if (stopped_by && !told) kill(replay.pid, stopped_by), told = true;
    }
    if (stopped_by) {
        folder.reset();
        end_by(stopped_by);
    }
    // The replay's own folder is gone with it: only its counts and what it approved are told.
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("written to ", 0) != 0) report << "  " << line << "\n";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bench::Scenario flight_scenario(const FlyArguments& arguments, const fs::path& layout) {
    bench::Scenario scenario;
    if (!arguments.script.empty()) {
        scenario = bench::read_scenario(fs::absolute(arguments.script), bench::read_element_names(module_dir()));
        if (arguments.cycles) scenario.cycles = std::max(arguments.cycles, scenario.cycles);
    } else {
        scenario.name = "fly";
        scenario.file = "fly";
        // Without a length the flight lasts until the simulator goes away or Ctrl-C.
        scenario.cycles = arguments.cycles ? arguments.cycles : uint64_t(bench::max_cycles);
    }
    scenario.layout = layout;
    return scenario;
}

void fly(const FlyArguments& arguments, int& exit_code) {
    fly::Address address;
    try {
        address = fly::parse_address(arguments.fgfs);
    } catch (const fly::BadAddress& error) {
        throw BadInput(error.what());
    }
    const fs::path layout_file = fs::absolute(arguments.layout);
    const fs::path table_file = fly::table_for(layout_file, arguments.table.empty() ? fs::path() : fs::absolute(arguments.table));
    std::optional<bench::OutputFile> record;
    try {
        // Checked before anything is flown, so that a flight is never lost for its file.
        if (!arguments.record.empty()) record.emplace(arguments.record, "--record", fly::recording_mark, fly::recording_mark_at, arguments.force);
        const bench::Layout layout = bench::read_layout(layout_file);
        const fly::Mapping mapping = fly::read_mapping(table_file);
        const bench::Scenario scenario = flight_scenario(arguments, layout_file);

        landing = false;
        auto link = std::make_unique<fly::PropertyLink>(address);
        link->stop_on(&landing);
        fly::Flight flight(std::move(link), mapping, std::cerr);
        if (record) flight.keep_history();
        flight.start();

        bench::RunOptions options;
        options.module_dir = module_dir();
        options.work_dir = options.module_dir.parent_path();
        options.out = fs::absolute(arguments.out.empty() ? "out/fly" : arguments.out);
        options.rate = arguments.rate;
        options.progress = false;
        options.frame_every = arguments.frame_every;
        uint64_t flown = 0;  // the last cycle flown, as a run counts them: the recording replays to it
        fly::ObservedValues observed(arguments.checkpoints,
                                     bench::with_placements(bench::read_element_names(options.module_dir), layout));
        if (arguments.approve)
            options.after_cycle = [&observed](uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges) {
                observed.after_cycle(cycle, gauges);
            };
        options.feed = [&](const bench::FeedView& view) -> std::optional<std::vector<bench::Action>> {
            // Ctrl-C or SIGTERM (a service manager, a container stop, `timeout`) lands: the
            // flight ends after the cycle in progress and everything is written. The run's
            // own handlers, in place by now, would throw the output away; they come back when
            // the output folder closes.
            // The line saying so comes once that holds, with the panel loaded.
            if (view.cycle == 0) {
                for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { landing = true; });
                std::cerr << "fly: connected to " << arguments.fgfs << "; " << arguments.rate
                          << " cycles per second, Ctrl-C ends the flight" << std::endl;
            }
            if (landing) return std::nullopt;
            auto actions = flight.feed(view);
            if (actions) flown = view.cycle;
            return actions;
        };
        const int result = bench::run_scenario(scenario, layout, options, std::cout);
        bool replayed = true;
        if (record) {
            const uint64_t cycles = std::max<uint64_t>(flown, 1);
            std::vector<std::string> steps =
                arguments.script.empty() ? std::vector<std::string>{} : script_actions(fs::absolute(arguments.script));
            // Picture checkpoints of the panel, to match references in a folder named after the
            // recording ("approach/panel-c00180.png").
            for (const nlohmann::json& step : bench::checkpoint_steps(record->file().stem().string(), arguments.checkpoints, cycles))
                steps.push_back(step.dump());
            if (arguments.approve)
                for (std::string& step : observed.steps(cycles)) steps.push_back(std::move(step));
            record->write(fly::recording_text(record->file(), layout_file, cycles, flight.history(), steps));
            std::cout << "recorded to " << record->file().string() << "\n";
            if (arguments.approve) {
                std::cout << "replaying it with --approve:\n";
                replayed = approve_recording(record->file(), std::cout);
                if (!replayed)
                    std::cout << "the recording does not pass as it stands (a reference left from an earlier flight of "
                                 "the same name is kept: panelbench run " << record->file().string()
                              << " --approve --replace takes this flight's)\n";
            } else if (arguments.checkpoints) {
                std::cout << "its picture checkpoints are approved by: panelbench run " << record->file().string()
                          << " --approve\n";
            }
        }
        exit_code = (result == 0 && replayed && !flight.lost()) ? 0 : exit_failed;
    } catch (const bench::InputError& error) {
        throw BadInput(error.what());
    } catch (const fly::MappingError& error) {
        throw BadInput(error.what());
    } catch (const fly::LinkLost& error) {
        std::cerr << "panelbench: " << error.what() << "\n";
        exit_code = exit_failed;
    }
}

void add_fly(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<FlyArguments>();
    CLI::App* command = app.add_subcommand(
        "fly", "Drive the panel live from a running FlightGear; pictures, events and sound go to --out");
    command->add_option("--fgfs", arguments->fgfs, "the simulator's property server, HOST:PORT on the loopback")
        ->capture_default_str();
    command->add_option("--layout", arguments->layout, "panel layout (JSON); its property table is <layout>.fly.json beside it")
        ->capture_default_str();
    command->add_option("--table", arguments->table, "property table (JSON) instead of the one beside the layout");
    command->add_option("--out", arguments->out, "output folder (default out/fly)");
    CLI::Option* record =
        command->add_option("--record", arguments->record, "also write the flight as a scenario that `panelbench run` replays");
    command->add_option("--checkpoints", arguments->checkpoints,
                        "with --record: a picture of the panel to match every this many cycles (0: none)")
        ->capture_default_str()
        ->needs(record);
    command->add_flag("--approve", arguments->approve,
                      "with --record: the recording also expects the element values seen at each checkpoint (or at "
                      "its end), and is replayed once to write its picture references")
        ->needs(record);
    command->add_flag("--force", arguments->force, "Replace a file at --record that panelbench did not write");
    command->add_option("--script", arguments->script, "a scenario whose clicks and expectations run on top of the flight");
    command->add_option("--cycles", arguments->cycles, "end after this many cycles (default: when the simulator goes away or on Ctrl-C)")
        ->check(CLI::Range(uint64_t(1), uint64_t(bench::max_cycles)));
    command->add_option("--frame-every", arguments->frame_every, "a picture every this many cycles (0: none)")
        ->capture_default_str();
    command->add_option("--rate", arguments->rate, "update cycles per second")->check(CLI::Range(1.0, 100.0))->capture_default_str();
    command->callback([arguments, &exit_code] { fly(*arguments, exit_code); });
}

const Command fly_command{"fly", add_fly};

}  // namespace
}  // namespace panelbench
