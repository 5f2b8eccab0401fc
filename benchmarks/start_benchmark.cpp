// What a short command pays before and around its work, part by part, each as a fresh
// command meets it: every part runs in a child forked for the one iteration, so nothing it
// makes (the sound device, loaded modules, converted bitmaps) is there from before.
//
//   start/process/help            `panelbench --help`, the whole process: mostly the dynamic
//                                 linker, whose work is counted from its own statistics
//                                 (relocations, relative relocations, libraries, loader cycles)
//   start/process/one_cycle       `panelbench run` of a one-cycle copy of the demo, --fast,
//                                 the whole process; _frames_none: with --frames none
//   start/sound_context           the process's sound device made, a short sound played on it and
//                                 both given back (the silent device)
//   start/module_load             the ten modules loaded and started
//   start/first_draw              their first pictures drawn (the bitmaps converted for drawing)
//   start/cycle                   one more cycle of the ten, drawn
//   start/run_in_process          the one-cycle run inside the process (engine, pictures,
//                                 animation, event log, summary); what it takes beyond the
//                                 parts above is writing the outputs
//
//   build/default/bin/start_benchmark [--benchmark_filter=process]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"
#include "reference.h"
#include "render.h"
#include "runner.h"
#include "windows_sound.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path module_dir() {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return dir && *dir ? dir : GAUGE_MODULE_DIR;
}
fs::path panelbench() { return module_dir().parent_path() / "bin" / "panelbench"; }

// A scratch folder of this process, gone at exit.
const fs::path& scratch() {
    static const struct Scratch {
        fs::path path;
        Scratch() {
            std::string name = (fs::temp_directory_path() / "start-benchmark-XXXXXX").string();
            path = mkdtemp(name.data()) ? fs::path(name) : fs::path();
        }
        ~Scratch() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    } made;
    return made.path;
}

// The demo cut to its first cycle: what it sets at cycle 0, one frame.
fs::path one_cycle_scenario() {
    static const fs::path file = [] {
        std::ifstream in(fs::path(SOURCE_DIR) / "bench" / "scenarios" / "demo.json");
        nlohmann::json demo = nlohmann::json::parse(in);
        nlohmann::json first = nlohmann::json::array();
        for (const nlohmann::json& step : demo["steps"])
            if (step["at"] == 0) first.push_back(step);
        demo["name"] = "one-cycle";
        demo["layout"] = (fs::path(SOURCE_DIR) / "bench" / "panel.json").string();
        demo["cycles"] = 1;
        demo["frames"] = {1};
        demo["steps"] = first;
        const fs::path written = scratch() / "one-cycle.json";
        std::ofstream(written) << demo.dump(1) << "\n";
        return written;
    }();
    return file;
}

// Runs `part` in a fresh child after `before`, and gives the part's own time.
double in_fresh_child(const std::function<void()>& before, const std::function<void()>& part) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        before();
        const auto start = Clock::now();
        part();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (write(pipe_fds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
        _exit(0);
    }
    close(pipe_fds[1]);
    double seconds = -1;
    if (child < 0 || read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(pipe_fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return seconds;
}

void part(benchmark::State& state, const std::function<void()>& before, const std::function<void()>& timed) {
    if (!fs::exists(module_dir() / "adimain.so")) {
        state.SkipWithError("modules not built");
        return;
    }
    for (auto _ : state) {
        const double seconds = in_fresh_child(before, timed);
        if (seconds < 0) {
            state.SkipWithError("the child did not report");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The ten modules of the catalogue, loaded and started in the child's own panel.
struct Panel {
    host::Panel panel;
    std::unique_ptr<host::Renderer> renderer;
    void load() {
        for (const bench::GaugeReference& reference : bench::gauge_references())
            panel.load(module_dir() / (std::string(reference.name) + ".so")).start();
    }
    void draw() {
        renderer = std::make_unique<host::Renderer>(panel);
        for (const auto& gauge : panel.gauges()) renderer->draw(*gauge);
    }
};
Panel* panel = nullptr;  // the child's

void prepare_child() {
    // The gauges find their sound files in the build folder; the sound goes nowhere.
    setenv("ALSOFT_DRIVERS", "null", 1);
    fs::current_path(module_dir().parent_path());
}

// The device made, and a short sound played on it: the silent device makes its context
// (OpenAL Soft's voices) at the first sound.
void sound_context(benchmark::State& state) {
    part(state, prepare_child, [] {
        LPDIRECTSOUND sound = nullptr;
        if (DirectSoundCreate(nullptr, &sound, nullptr) != DS_OK || !sound) return;
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        DSBUFFERDESC description{sizeof(DSBUFFERDESC), 0, 4410, 0, &format};
        LPDIRECTSOUNDBUFFER buffer = nullptr;
        if (sound->CreateSoundBuffer(&description, &buffer, nullptr) == DS_OK && buffer) {
            buffer->Play(0, 0, 0);
            buffer->Stop();
            buffer->Release();
        }
        sound->Release();
    });
}

void module_load(benchmark::State& state) {
    part(state, [] { prepare_child(), panel = new Panel; }, [] { panel->load(); });
}

void first_draw(benchmark::State& state) {
    part(state, [] { prepare_child(), panel = new Panel, panel->load(); }, [] { panel->draw(); });
}

void cycle(benchmark::State& state) {
    part(state, [] { prepare_child(), panel = new Panel, panel->load(), panel->draw(); }, [] { panel->panel.cycle(); });
}

void run_in_process(benchmark::State& state) {
    part(state, prepare_child, [] {
        const bench::ScenarioOnPanel read = bench::read_scenario_on_panel(one_cycle_scenario(), module_dir());
        bench::RunOptions options;
        options.module_dir = module_dir();
        options.work_dir = module_dir().parent_path();
        options.out = scratch() / ("in-process-" + std::to_string(getpid()));
        options.fast = true;
        options.progress = false;
        std::ostringstream report;
        bench::run_scenario(read.scenario, read.layout, options, report);
    });
}

// Starts the command with `extra` added to the environment; its wall time. What it prints
// goes to `output` (a file).
double spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const fs::path& output) {
    std::vector<std::string> environment = extra;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    argv.push_back(nullptr), envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = Clock::now();
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The dynamic linker's own account of `panelbench --help`.
void linker_statistics(benchmark::State& state) {
    const fs::path output = scratch() / "linker.txt";
    if (spawn({panelbench().string(), "--help"}, {"LD_DEBUG=statistics"}, output) < 0) return;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::pair<const char*, const char*> figures[] = {
        {"loader_cycles", R"(total startup time in dynamic loader:\s+(\d+))"},
        {"relocations", R"(final number of relocations:\s+(\d+))"},
        {"relative_relocations", R"(number of relative relocations:\s+(\d+))"},
    };
    for (const auto& [name, pattern] : figures) {
        std::smatch found;
        if (std::regex_search(all, found, std::regex(pattern))) state.counters[name] = std::stod(found[1]);
    }
    if (spawn({panelbench().string(), "--help"}, {"LD_TRACE_LOADED_OBJECTS=1"}, output) < 0) return;
    std::ifstream listed(output);
    int libraries = 0;
    for (std::string line; std::getline(listed, line);) libraries += line.find("=>") != std::string::npos;
    state.counters["libraries"] = libraries;
}

void process(benchmark::State& state, std::vector<std::string> arguments) {
    if (!fs::exists(panelbench())) {
        state.SkipWithError("panelbench not built");
        return;
    }
    arguments.insert(arguments.begin(), panelbench().string());
    for (std::string& argument : arguments)
        if (argument == "SCENARIO") argument = one_cycle_scenario().string();
        else if (argument == "OUT") argument = (scratch() / "out").string();
    const fs::path output = scratch() / "process.txt";
    for (auto _ : state) {
        const double seconds = spawn(arguments, {}, output);
        if (seconds < 0) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (arguments.size() == 2) linker_statistics(state);
}

const bool registered = [] {
    // A fixed count: each iteration is a fresh process, and the parts differ a thousandfold.
    const auto millis = [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15); };
    millis(benchmark::RegisterBenchmark("start/process/help", process, std::vector<std::string>{"--help"}));
    millis(benchmark::RegisterBenchmark("start/process/one_cycle", process,
                                        std::vector<std::string>{"run", "SCENARIO", "--fast", "--out", "OUT"}));
    millis(benchmark::RegisterBenchmark("start/process/one_cycle_frames_none", process,
                                        std::vector<std::string>{"run", "SCENARIO", "--fast", "--frames", "none", "--out", "OUT"}));
    millis(benchmark::RegisterBenchmark("start/sound_context", sound_context));
    millis(benchmark::RegisterBenchmark("start/module_load", module_load));
    millis(benchmark::RegisterBenchmark("start/first_draw", first_draw));
    millis(benchmark::RegisterBenchmark("start/cycle", cycle));
    millis(benchmark::RegisterBenchmark("start/run_in_process", run_in_process));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
