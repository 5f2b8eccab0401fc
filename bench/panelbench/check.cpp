// panelbench check GAUGE|MODULE_FILE... [--seed N] [--cases N | --seconds S] [--jobs N]
// [--strict 0|1|2] [--out DIR] [--junit FILE] [--json FILE] [--reproduce FILE|SEED] [--write-cases DIR] [--coverage]:
// plays seeded cases on each gauge in child processes and reports every invariant broken,
// with a reproducer scenario for each (docs/check.md).
#include <iostream>

#include "check.h"
#include "commands.h"
#include "os.h"
#include "output_folder.h"
#include "scenario.h"

namespace panelbench {
namespace {

// The strings stay as given until check() makes them absolute; `out` defaults to "out/check", read
// against the folder the command was started in.
struct CheckArguments {
    std::vector<std::string> gauges;
    std::string reproduce, out = "out/check", junit, json, write_cases;
    bench::check::Options options;
};

// A word with an extension or a slash is a module file's path and must name a regular file, so
// "build/modules/compass.so" becomes the stem "compass" and its absolute folder; any other word is
// a gauge name, found through module_file, which throws BadInput when there is none.
bench::check::Target target_of(const std::string& given) {
    const std::filesystem::path file(given);
    if (file.has_extension() || given.find('/') != std::string::npos) {
        if (!std::filesystem::is_regular_file(file)) throw BadInput("no module file '" + given + "'");
        return {file.stem().string(), std::filesystem::absolute(file).parent_path()};
    }
    return {given, module_file(given).parent_path()};
}

void check(CheckArguments& arguments, int& exit_code) {
    bench::check::Options& options = arguments.options;
    std::vector<bench::check::Target> targets;
    for (const std::string& gauge : arguments.gauges) targets.push_back(target_of(gauge));
    if (!arguments.reproduce.empty()) {
        // Digits alone make a seed ("42" replays seed 42); anything else, such as "case.json", is
        // a reproducer file.
        const bool seed = arguments.reproduce.find_first_not_of("0123456789") == std::string::npos;
        if (seed) options.reproduce_seed = std::stoull(arguments.reproduce);
        else options.reproduce_file = std::filesystem::absolute(arguments.reproduce);
    }
    // A reproducer file can stand without a gauge, but a seed cannot, since it says nothing of
    // which gauge to play.
    if (targets.empty() && !options.reproduce_file) throw BadInput("check: name a gauge or a module file (or --reproduce FILE)");
    // With only a reproducer file, the one target has an empty name and the modules folder.
    if (targets.empty()) targets.push_back({"", module_dir()});
    // Every output path is made absolute here, before enter_work_dir changes the working folder;
    // relative paths would otherwise land in the build folder.
    options.out = std::filesystem::absolute(arguments.out);
    if (!arguments.junit.empty()) options.junit = std::filesystem::absolute(arguments.junit);
    if (!arguments.json.empty()) options.json = std::filesystem::absolute(arguments.json);
    if (!arguments.write_cases.empty()) {
        // Written cases come from --seed and --cases alone, so a count of 0 (play until time is
        // up) or any reproducer is refused.
        if (options.cases == 0 || options.reproduce_file || options.reproduce_seed)
            throw BadInput("check --write-cases: give the cases by --seed and --cases (not 0), without --reproduce");
        options.write_cases = std::filesystem::absolute(arguments.write_cases);
    }
    // Progress is shown only when standard error is a terminal, so logs and pipes stay free of it.
    options.progress = bench::os::stderr_is_terminal();
    enter_work_dir();
    try {
        // Any nonzero result from run_check becomes exit code 1.
        exit_code = bench::check::run_check(targets, options, std::cout) == 0 ? 0 : exit_failed;
    } catch (const bench::InputError& error) {
        // Rethrown as BadInput so that main exits with 2.
        throw BadInput(error.what());
    } catch (const bench::Interrupted& stopped) {
        // Its children and temporary folders are gone; end as the signal would have.
        std::cerr << "\npanelbench: check " << stopped.what() << "; no report was written\n";
        // end_by does not return, so nothing after the catch runs once a signal has stopped the
        // check.
        end_by(stopped.signal);
    }
}

// The options are bound to a shared CheckArguments that the callback keeps alive, because CLI
// fills them only after add_check has returned.
void add_check(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<CheckArguments>();
    bench::check::Options& options = arguments->options;
    CLI::App* command = app.add_subcommand("check", "Play seeded cases on gauges in child processes; report broken invariants with reproducers");
    command->add_option("gauges", arguments->gauges, "gauge names or module files");
    command->add_option("--seed", options.seed, "the first case's seed (each case's seed is printed)")->capture_default_str();
    command->add_option("--cases", options.cases, "cases per gauge (0 with --seconds: until time is up)")->capture_default_str();
    command->add_option("--seconds", options.seconds, "start no case after this many seconds per gauge (0: no limit)")->capture_default_str();
    // From 1 to 64 jobs, each case in a process of its own.
    command->add_option("--jobs", options.jobs, "cases played at once, each in a process of its own")->capture_default_str()->check(CLI::Range(1, 64));
    command->add_option("--strict", options.strict, "0: values within the ranges; 1: beyond them; 2: NaN, infinities, denormals too")
        ->capture_default_str()
        ->check(CLI::Range(0, 2));
    // The budget is limited to 0.05 to 600 seconds.
    command->add_option("--budget", options.budget_seconds, "seconds a routine or callback may take")->capture_default_str()->check(CLI::Range(0.05, 600.0));
    command->add_option("--out", arguments->out, "folder for reproducers")->capture_default_str();
    command->add_option("--junit", arguments->junit, "write a JUnit XML report (default: none)");
    command->add_option("--json", arguments->json, "write a JSON report (default: none)");
    command->add_option("--reproduce", arguments->reproduce, "replay a reproducer scenario, or one case's seed");
    command->add_flag("--coverage", options.coverage,
                      "with modules built with line and branch counters (cmake --preset coverage): report the lines and "
                      "branches the cases reached and steer the cases toward the rest");
    command->add_option("--write-cases", arguments->write_cases,
                        "write the cases as scenarios (with their panels) into this folder instead of playing them");
    command->callback([arguments, &exit_code] { check(*arguments, exit_code); });
}

// Built before main runs; it enters "check" among the registered subcommands.
const Command check_command{"check", add_check};

}  // namespace
}  // namespace panelbench
