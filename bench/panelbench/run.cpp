// panelbench run SCENARIO [--out DIR] [--rate N | --fast] [--profile] [--frames all|none]
// [--check-drawing] [--approve [--replace]] [--rules]: plays a scenario on the whole panel and writes pictures, the event log,
// the captured sound and a summary.
#include <iostream>
#include <optional>

#include "commands.h"
#include "layout.h"
#include "output_folder.h"
#include "runner.h"
#include "os.h"
#include "scenario.h"

namespace panelbench {
namespace {

// Defaults are 18 cycles per second in real time, with all frames drawn.
struct RunArguments {
    std::string scenario, out;
    double rate = 18.0;
    bool fast = false, profile = false, rules = false, check_drawing = false, approve = false, replace = false;
    std::string frames = "all";
};

void run(const RunArguments& arguments, int& exit_code) {
    try {
        const std::filesystem::path modules = module_dir();
        // Made absolute so the scenario path keeps its meaning whatever the current folder is.
        const bench::ScenarioOnPanel read =
            bench::read_scenario_on_panel(std::filesystem::absolute(arguments.scenario), modules);
        const bench::Scenario& scenario = read.scenario;
        const bench::Layout& layout = read.layout;
        bench::RunOptions options;
        options.module_dir = modules;
        options.work_dir = modules.parent_path();  // the build folder, which holds Sound/
        // The default output is out/<scenario name> under the current folder, made absolute before
        // the run starts.
        options.out = std::filesystem::absolute(arguments.out.empty() ? "out/" + scenario.name : arguments.out);
        options.rate = arguments.rate;
        options.fast = arguments.fast;
        options.profile = arguments.profile;
        // Frames "none" plays the scenario without drawing.
        options.drawing = arguments.frames != "none";
        options.check_drawing = arguments.check_drawing;
        // --replace chooses failing; without it, --approve chooses missing; with neither, none.
        options.approval = arguments.replace   ? bench::Approval::failing
                           : arguments.approve ? bench::Approval::missing
                                               : bench::Approval::none;
        // A terminal on standard error gets the live progress display; otherwise progress is
        // written as lines.
        options.progress = bench::os::stderr_is_terminal();
        options.progress_lines = !options.progress;
        std::optional<bench::rules::Holder> rules;
        // The holder lives in this scope, so options.rules stays valid through run_scenario;
        // without --rules it stays empty.
        if (arguments.rules) options.rules = &rules.emplace(layout);
        // Any non-zero result from the run becomes exit_failed.
        exit_code = bench::run_scenario(scenario, layout, options, std::cout) == 0 ? 0 : exit_failed;
    } catch (const bench::InputError& error) {
        // Scenario input errors become BadInput, so main reports them with the bad-input code.
        throw BadInput(error.what());
    } catch (const bench::Interrupted& stopped) {
        // The partial output is gone; end as the signal would have ended the run.
        std::cerr << "panelbench: " << stopped.what() << "; nothing was written\n";
        // The run reports the signal, then ends the process the way that signal ends it.
        end_by(stopped.signal);
    }
}

void add_run(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<RunArguments>();
    CLI::App* command = app.add_subcommand("run", "Play a scenario on the whole panel; pictures, events and sound go to --out");
    command->add_option("scenario", arguments->scenario, "scenario file (JSON)")->required();
    command->add_option("--out", arguments->out, "output folder (default out/<scenario name>)");
    // Rates outside 1 to 1000 are refused when the command line is parsed.
    command->add_option("--rate", arguments->rate, "update cycles per second in real time")->check(CLI::Range(1.0, 1000.0));
    command->add_flag("--fast", arguments->fast, "run as fast as possible instead of in real time");
    command->add_flag("--profile", arguments->profile, "report each gauge's mean and worst update and drawing time");
    command->add_option("--frames", arguments->frames, "all: pictures and the animation; none: play without drawing")
        ->check(CLI::IsMember({"all", "none"}));
    command->add_flag("--check-drawing", arguments->check_drawing,
                      "also redraw every gauge whole each frame and fail where the two pictures differ");
    CLI::Option* approve = command->add_flag(
        "--approve", arguments->approve, "write the reference of every picture expectation that has none, and list them");
    command->add_flag("--replace", arguments->replace, "with --approve: also replace the references of pictures that differ")
        ->needs(approve);
    command->add_flag("--rules", arguments->rules,
                      "also hold the gauges' rules (gauges/<name>/rules.json) over the run: a broken rule fails it");
    // exit_code belongs to main and outlives parsing, so capturing it by reference is valid when
    // the callback runs.
    command->callback([arguments, &exit_code] { run(*arguments, exit_code); });
}

const Command run_command{"run", add_run};

}  // namespace
}  // namespace panelbench
