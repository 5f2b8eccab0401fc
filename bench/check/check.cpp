// The validator's run: per gauge, its surface found in a child, then seeded cases played in
// children (several at once with --jobs); each invariant's first failure shrunk and written
// as a reproducer.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <map>
#include <sstream>
#include <stdlib.h>

#include "allocations.h"
#include "coverage.h"
#include "internal.h"
#include "output_folder.h"
#include "render.h"
#include "report.h"
#include "runner.h"
#include "scenario_writer.h"
#include "scratch_folder.h"
#include "system.h"

namespace bench::check {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The check's own folder under the system's temporary folder, named after its process, with
// every case's folder inside it and the ledger of its children's shared-memory namespaces:
// a check killed outright (SIGKILL) leaves them, and the next check clears them
// (clear_dead_checks).
fs::path check_folder;

// A case's folder, removed when it goes.
struct Scratch : ScratchFolder {
    Scratch() : ScratchFolder("case", check_folder) {}
};

class CheckFolder {
public:
    CheckFolder() : folder_(check_folder_prefix + std::to_string(getpid())) {
        check_folder = folder_.path();
        keep_ledger(folder_.path() / ledger_name);
    }
    ~CheckFolder() {
        keep_ledger({});
        check_folder.clear();
    }
    CheckFolder(const CheckFolder&) = delete;
    CheckFolder& operator=(const CheckFolder&) = delete;

private:
    ScratchFolder folder_;
};

// Every fourth seed is a lifecycle case: loads, kills and reloads, two placements.
CaseKind kind_of(uint64_t seed) { return seed % 4 == 0 ? CaseKind::lifecycle : CaseKind::inputs; }

// ---- The surface, found in a child and sent back as lines ----

std::string points(const std::vector<Point>& list) {
    std::string text;
    for (const Point& point : list) text += std::to_string(point.x) + "," + std::to_string(point.y) + " ";
    return text;
}

std::vector<Point> read_points(std::istream& in) {
    std::vector<Point> list;
    for (std::string word; in >> word && word != "|";) {
        Point point;
        if (std::sscanf(word.c_str(), "%d,%d", &point.x, &point.y) == 2) list.push_back(point);
    }
    return list;
}

std::variant<Surface, Finding> surface_of(const Target& target, const ChildLimits& limits) {
    const ChildResult result = in_child(
        [&](const auto& say) {
            const Surface surface = discover(target.module_dir, target.gauge);
            say("size " + std::to_string(surface.width) + " " + std::to_string(surface.height));
            for (uint32_t token : surface.tokens) say("token " + std::to_string(token));
            for (const Area& area : surface.areas)
                say("area " + std::to_string(area.x) + " " + std::to_string(area.y) + " " + std::to_string(area.width) +
                    " " + std::to_string(area.height) + " " + std::to_string(area.flags) + " " + points(area.inside) +
                    "| " + points(area.outside) + "|");
        },
        limits);
    if (result.finding) return *result.finding;
    Surface surface;
    for (const std::string& line : result.lines) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "size") in >> surface.width >> surface.height;
        if (word == "token") surface.tokens.push_back(uint32_t(std::stoul(line.substr(6))));
        if (word == "area") {
            Area area;
            in >> area.x >> area.y >> area.width >> area.height >> area.flags;
            area.inside = read_points(in);
            area.outside = read_points(in);
            surface.areas.push_back(area);
        }
    }
    return surface;
}

// A case's rule counts, from its child's "rule" lines, added to the gauge's.
void add_rule_counts(const std::vector<std::string>& lines, std::vector<RuleTally>& tally) {
    for (const std::string& line : lines) {
        if (line.rfind("rule\t", 0) != 0) continue;
        std::istringstream in(line.substr(5));
        std::string name;
        uint64_t came_up = 0, held = 0;
        if (!std::getline(in, name, '\t') || !(in >> came_up >> held)) continue;
        for (RuleTally& rule : tally)
            if (rule.rule == name) rule.came_up += came_up, rule.held += held, rule.cases += came_up > 0;
    }
}

// ---- Reproducers ----

// A new file, made here and now: null when something already stands at `file`.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> new_file(const fs::path& file) {
    return {std::fopen(file.c_str(), "wx"), std::fclose};
}

// Writes the scenario and its panel beside it, as `<stem>.json` and `<stem>.panel.json`, or as
// `<stem>-2` ... when a file of that name is there already: a reproducer never replaces a file,
// whoever wrote it. Returns the scenario's path.
fs::path write_reproducer(const fs::path& out, const std::string& stem, const Scenario& scenario, const Layout& layout) {
    fs::create_directories(out);
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        const fs::path file = out / (name + ".json"), panel = out / (name + ".panel.json");
        auto scenario_file = new_file(file);
        if (!scenario_file) {
            if (errno == EEXIST) continue;
            throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
        }
        auto panel_file = new_file(panel);
        if (!panel_file) {
            const int error = errno;
            scenario_file.reset();
            fs::remove(file);  // made just now, by this run
            if (error == EEXIST) continue;
            throw std::runtime_error("cannot write " + panel.string() + ": " + std::strerror(error));
        }
        Scenario named = scenario;
        named.name = name;
        std::fputs((layout_json(layout).dump(2) + "\n").c_str(), panel_file.get());
        std::fputs((scenario_json(named, panel.filename().string()).dump(2) + "\n").c_str(), scenario_file.get());
        return file;
    }
}

class Checker {
public:
    Checker(const Options& options) : options_(options), limits_{options.budget_seconds, 120} {}

    GaugeResult check(const Target& target);
    GaugeResult reproduce(const fs::path& file, const fs::path& module_dir);
    // Writes the target's cases as scenarios into options.write_cases; returns how many.
    uint64_t write_cases(const Target& target);

private:
    // Plays cases side by side, one child each; their findings in the same order.
    // With `tally`, each case's rule counts are added to it.
    // With `reached`, each case's counters are read (check --coverage) into its entry.
    std::vector<std::optional<Finding>> play_cases(const Target& target, const Facts& facts,
                                                   const std::vector<Scenario>& scenarios, const Surface& surface,
                                                   std::vector<RuleTally>* tally = nullptr,
                                                   std::vector<Reach>* reached = nullptr) {
        std::vector<std::unique_ptr<Scratch>> scratches;
        std::vector<Child> children;
        for (const Scenario& scenario : scenarios) {
            scratches.push_back(std::make_unique<Scratch>());
            // The child inherits where its module's counters go: a folder of the case's own.
            if (options_.coverage) setenv("GCOV_PREFIX", (scratches.back()->path() / "counters").c_str(), 1);
            children.push_back(start_play(target.gauge, facts, scenario, case_layout(target.gauge, surface, scenario),
                                          target.module_dir, scratches.back()->path(), limits_));
            if (options_.coverage) setenv("GCOV_PREFIX", (check_folder / "counters").c_str(), 1);
        }
        std::vector<std::optional<Finding>> findings;
        try {
            for (size_t k = 0; k < children.size(); ++k) {
                const ChildResult result = finish_child(children[k]);
                if (tally) add_rule_counts(result.lines, *tally);
                if (reached) reached->push_back(read_reach(scratches[k]->path() / "counters", target.gauge));
                findings.push_back(result.finding);
            }
        } catch (const Interrupted&) {
            // The child that saw the interrupt is gone; the ones not yet waited for go too.
            for (size_t k = findings.size() + 1; k < children.size(); ++k) abandon_child(children[k]);
            throw;
        }
        return findings;
    }
    std::optional<Finding> play_case(const Target& target, const Facts& facts, const Scenario& scenario,
                                     const Surface& surface) {
        return play_cases(target, facts, {scenario}, surface).front();
    }
    void found(GaugeResult& result, const Target& target, const Facts& facts, const Surface& surface, const Scenario& scenario,
               uint64_t seed, const Finding& finding);
    void progress(const std::string& gauge, uint64_t done, uint64_t cases, size_t failed);

    const Options& options_;
    ChildLimits limits_;
};

void Checker::progress(const std::string& gauge, uint64_t done, uint64_t cases, size_t failed) {
    if (!options_.progress) return;
    std::cerr << "\rcheck " << gauge << ": case " << done << (cases ? "/" + std::to_string(cases) : std::string()) << ", "
              << failed << " invariant(s) broken   " << std::flush;
}

void Checker::found(GaugeResult& result, const Target& target, const Facts& facts, const Surface& surface,
                    const Scenario& scenario, uint64_t seed, const Finding& finding) {
    for (Failure& failure : result.failures)
        if (failure.finding.invariant == finding.invariant) {
            ++failure.cases;
            return;
        }
    const Scenario smallest = shrink(scenario, finding.invariant, [&](const Scenario& candidate) {
        return play_case(target, facts, candidate, surface);
    });
    // Where the smallest case fails is what the report names.
    const Finding seen = play_case(target, facts, smallest, surface).value_or(finding);
    const std::string stem = target.gauge + "-" + finding.invariant + "-seed" + std::to_string(seed);
    const fs::path file = write_reproducer(options_.out / "reproducers", stem, smallest,
                                           case_layout(target.gauge, surface, smallest));
    result.failures.push_back({target.gauge, seen.invariant == finding.invariant ? seen : finding, seed, file, 1});
}

GaugeResult Checker::check(const Target& target) {
    const auto begun = Clock::now();
    GaugeResult result{target.gauge, 0, 0, {}, {}, {}, {}, {}};
    const Facts facts = facts_of(target.gauge);
    if (const rules::GaugeRules* rules = rules::rules_of(target.gauge))
        for (const auto& [name, says] : rules::rule_names(*rules)) result.rules.push_back({name, says, 0, 0, 0});
    if (!allocations_watched()) result.notes.push_back("allocations are not watched in the sanitizer build");
    else if (facts.sounds) result.notes.push_back("allocations are not watched: it plays sounds, and the system's sound device allocates when one starts");
    if (!facts.known)
        result.notes.push_back("no facts in the catalogue: its variables come from what it binds, and it may send no key event");
    const auto surface_or = surface_of(target, limits_);
    if (auto* finding = std::get_if<Finding>(&surface_or)) {
        Scenario start;
        start.name = target.gauge;
        start.cycles = 3;
        found(result, target, facts, Surface{}, start, options_.seed, *finding);
        result.cases = 1;
        return result;
    }
    const Surface& surface = std::get<Surface>(surface_or);
    // Every case's child, and every reload in it, finds the gauge's bitmaps converted for
    // drawing: made once here, before the children are forked, instead of at each load.
    try {
        host::keep_converted_pictures(
            host::system::module_bitmaps(nullptr, target.module_dir / (target.gauge + host::system::module_extension)));
    } catch (const std::runtime_error&) {
        // A file of bitmaps that cannot be read is the cases' to find, in their children.
    }
    // One seed with --reproduce SEED; else the cases from --seed on, --jobs at a time.
    const uint64_t cases = options_.reproduce_seed ? 1 : options_.cases ? options_.cases : UINT64_MAX;
    const uint64_t first = options_.reproduce_seed.value_or(options_.seed);
    // With --coverage: what the cases reached, and the input cases that reached lines or
    // branches none before them did, which every other input case is then varied from.
    const bool steer = options_.coverage && !options_.reproduce_seed;
    Reach reach;
    std::vector<Scenario> kept;
    for (uint64_t next = 0; next < cases;) {
        std::vector<uint64_t> seeds;
        for (int job = 0; job < std::max(options_.jobs, 1) && next < cases; ++job) seeds.push_back(first + next++);
        std::vector<Scenario> scenarios;
        for (uint64_t seed : seeds)
            if (steer && !kept.empty() && kind_of(seed) == CaseKind::inputs && seed % 2 == 1) {
                scenarios.push_back(vary_case(kept[seed / 2 % kept.size()], target.gauge, facts, surface, seed, options_.strict));
                ++result.coverage.varied_cases;
            } else {
                scenarios.push_back(make_case(target.gauge, facts, surface, seed, kind_of(seed), options_.strict));
            }
        std::vector<Reach> reached;
        const auto findings = play_cases(target, facts, scenarios, surface, &result.rules, options_.coverage ? &reached : nullptr);
        for (size_t k = 0; k < seeds.size(); ++k) {
            ++result.cases;
            result.exercised.add(scenarios[k], surface);
            if (options_.coverage && reach.add(reached[k]) > 0 && kind_of(seeds[k]) == CaseKind::inputs && !findings[k])
                kept.push_back(scenarios[k]);
            if (findings[k]) found(result, target, facts, surface, scenarios[k], seeds[k], *findings[k]);
        }
        progress(target.gauge, result.cases, options_.cases, result.failures.size());
        if (options_.seconds > 0 && std::chrono::duration<double>(Clock::now() - begun).count() >= options_.seconds) break;
    }
    if (options_.progress) std::cerr << "\n";
    if (options_.coverage) {
        if (reach.empty()) {
            result.notes.push_back("no coverage counters: build its module with them (cmake --preset coverage) and check with "
                                   "that build's panelbench");
        } else {
            result.coverage = {true, reach.lines(), reach.lines_reached(), reach.branches(), reach.branches_taken(),
                               result.coverage.varied_cases, reach.unreached()};
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    return result;
}

uint64_t Checker::write_cases(const Target& target) {
    const Facts facts = facts_of(target.gauge);
    const auto surface_or = surface_of(target, limits_);
    if (auto* finding = std::get_if<Finding>(&surface_or))
        throw std::runtime_error(target.gauge + ": " + finding->invariant + " while it starts: " + finding->detail);
    const Surface& surface = std::get<Surface>(surface_or);
    for (uint64_t seed = options_.seed; seed < options_.seed + options_.cases; ++seed) {
        const Scenario scenario = make_case(target.gauge, facts, surface, seed, kind_of(seed), options_.strict);
        write_reproducer(options_.write_cases, target.gauge + "-seed" + std::to_string(seed), scenario,
                         case_layout(target.gauge, surface, scenario));
    }
    return options_.cases;
}

GaugeResult Checker::reproduce(const fs::path& file, const fs::path& module_dir) {
    const ScenarioOnPanel read = read_scenario_on_panel(file, module_dir);
    if (read.layout.gauges.empty()) throw InputError(file.string() + ": its panel places no gauge");
    // A reproducer places one gauge (twice at most); a run's crash scenario may place a panel.
    std::string gauge = read.layout.gauges.front().name;
    for (const PlacedGauge& placed : read.layout.gauges)
        if (placed.name != gauge) gauge = "panel";
    GaugeResult result{gauge, 1, 0, {}, {}, {}, {}, {}};
    const Scratch scratch;
    if (auto finding = finish_child(start_play(gauge, facts_of(read.layout), read.scenario, read.layout, module_dir,
                                               scratch.path(), limits_))
                           .finding)
        result.failures.push_back({gauge, *finding, 0, file, 1});
    return result;
}

}  // namespace

Child start_play(const std::string& gauge, const Facts& facts, const Scenario& scenario, const Layout& layout,
                 const fs::path& module_dir, const fs::path& scratch, const ChildLimits& limits) {
    make_case_work_dir(scratch, module_dir);
    return start_child(
        [&, watch = invariant_watch(gauge, facts, scenario, case_work_dir(scratch))](const auto& say) {
            // The gauges' rules, held after the invariants: a case that breaks both is a crash
            // (or the like) first.
            rules::Holder holder(layout);
            const Watch both = [&](uint64_t cycle, host::Panel& panel) -> std::optional<Finding> {
                if (auto finding = watch(cycle, panel)) return finding;
                if (holder.broken().empty()) return std::nullopt;
                const rules::Broken& broken = holder.broken().front();
                return Finding{rule_invariant(broken.rule), "", broken.cycle, broken.text()};
            };
            const auto finding = play(scenario, layout, module_dir, scratch, both, holder.empty() ? nullptr : &holder);
            for (const rules::Count& count : holder.counts())
                say("rule\t" + count.rule + "\t" + std::to_string(count.came_up) + "\t" + std::to_string(count.held));
            if (finding)
                say("finding\t" + finding->invariant + "\t" + finding->routine + "\t" + std::to_string(finding->cycle) +
                    "\t" + finding->detail);
        },
        limits);
}

int run_check(const std::vector<Target>& targets, const Options& options, std::ostream& report) {
    // An interrupt stops the check at its next wait: the children are killed and the
    // temporary folders removed as it unwinds.
    const CatchInterrupts interrupts;
    clear_dead_checks();
    const CheckFolder folder;
    // Counters of a module built with them go into the check's folder, never into the build,
    // whichever child writes them (a case's own folder is given to it as it starts).
    if (options.coverage) setenv("GCOV_PREFIX", (check_folder / "counters").c_str(), 1);
    Checker checker(options);
    if (!options.write_cases.empty()) {
        for (const Target& target : targets)
            report << "wrote " << checker.write_cases(target) << " cases of " << target.gauge << " to "
                   << options.write_cases.string() << "\n";
        return 0;
    }
    const auto start = Clock::now();
    std::vector<GaugeResult> results;
    if (options.reproduce_file) results.push_back(checker.reproduce(*options.reproduce_file, targets.front().module_dir));
    else
        for (const Target& target : targets) {
            results.push_back(checker.check(target));
            // Without a terminal to redraw a progress line on (a CI log, a pipe), each gauge says
            // it is done as it finishes, so a long check shows signs of life.
            if (!options.progress) std::cerr << "check " << gauge_line(results.back()) << std::endl;
        }
    write_summary(results, std::chrono::duration<double>(Clock::now() - start).count(), report);
    if (!options.junit.empty()) write_junit(results, options.junit);
    if (!options.json.empty()) write_json(results, options.json);
    for (const GaugeResult& result : results)
        if (!result.failures.empty()) return 1;
    return 0;
}

}  // namespace bench::check
