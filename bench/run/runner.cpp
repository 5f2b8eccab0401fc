#include "runner.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "crash_scenario.h"
#include "driver.h"
#include "engine.h"
#include "host.h"
#include "judge.h"
#include "os.h"
#include "output_folder.h"
#include "pictures.h"
#include "run_limits.h"
#include "system.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `run`: the engine plays the scenario; this adds the output folder (the event log, pictures,
// sound, summary), the pacing and the progress.
class Run : public EngineListener {
public:
    Run(const Scenario& scenario, const Layout& layout, const RunOptions& options, std::ostream& report)
        : scenario_(scenario), layout_(layout), options_(options), report_(report) {}

    int execute();

private:
    void prepare_output();
    void event(nlohmann::json event) override;
    void new_panel(host::Panel& panel) override;
    void unloading(const host::Gauge& gauge) override;
    void closing_panel() override { pictures_.reset(); }
    void applying(const Action& action, uint64_t cycle) override;
    void applied(bool taken) override;
    std::string judge_picture(const Step& step, const ExpectPicture& expected, const std::string& where,
                              bool last_chance) override;
    void play();
    void progress(uint64_t cycle);
    void finish();

    const Scenario& scenario_;
    const Layout& layout_;
    const RunOptions& options_;
    std::ostream& report_;
    std::optional<OutputFolder> output_;
    fs::path partial_;
    std::ofstream events_;
    std::unique_ptr<RunPictures> pictures_;
    PictureTally pictures_judged_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<CrashScenario> crash_scenario_;  // what was played, should a gauge crash
    uint64_t cycles_run_ = 0;
    size_t rules_told_ = 0;  // broken rules already made failures
    Clock::time_point last_progress_line_ = Clock::now();
};

// How often each rule's condition came up in the run, and which never did.
std::string rules_summary(const rules::Holder& holder) {
    std::ostringstream out;
    size_t exercised = 0;
    const auto counts = holder.counts();
    for (const rules::Count& count : counts) exercised += count.came_up > 0;
    out << "rules: " << counts.size() << " watched, " << holder.broken().size() << " broken, " << exercised
        << " of " << counts.size() << " exercised\n";
    for (const rules::Count& count : counts)
        out << "  " << count.gauge << " " << count.rule << ": condition came up " << count.came_up << " time(s)"
            << (count.came_up ? "" : " (not exercised)") << "\n";
    return out.str();
}

void Run::prepare_output() {
    output_.emplace(options_.out);
    partial_ = output_->partial();
    events_.open(partial_ / "events.jsonl");
    // The fire panel's sound goes to a file where the system can capture it.
    if (options_.capture_sound) os::capture_sound(partial_ / "audio.wav");
    if (options_.keep_crash_scenario)
        crash_scenario_ = std::make_unique<CrashScenario>(partial_, options_.out, output_->crash_commit(), scenario_,
                                                          layout_);
}

// A warm-up's actions are in the crash scenario's head already.
void Run::applying(const Action& action, uint64_t cycle) {
    if (crash_scenario_ && !engine_->warming_up()) crash_scenario_->applying(action, cycle);
}

void Run::applied(bool taken) {
    if (crash_scenario_ && !engine_->warming_up()) crash_scenario_->applied(taken);
}

void Run::event(nlohmann::json event) {
    // A scenario's warm-up runs quietly before its cycle 0: the log counts the scenario's cycles.
    if (engine_ && event.contains("cycle"))
        event["cycle"] = event["cycle"].get<uint64_t>() - (engine_->cycle() - engine_->scenario_cycle());
    events_ << event.dump() << "\n";
}

// The pictures hook into the panel's drawing before its gauges load.
void Run::new_panel(host::Panel& panel) {
    if (!options_.drawing) return;
    RunPictures::Difference differs;
    if (options_.check_drawing)
        differs = [this](const host::Gauge& gauge) {
            engine_->add_failure(scenario_.file.filename().string() + " (cycle " + std::to_string(engine_->scenario_cycle()) +
                                 "): " + gauge.name() + " drawn from what changed differs from its full redraw");
        };
    pictures_ = std::make_unique<RunPictures>(panel, layout_, partial_, options_.gif_every, options_.rate, std::move(differs));
}

void Run::unloading(const host::Gauge& gauge) {
    if (pictures_) pictures_->forget(gauge);
}

// What the target shows, judged against its reference by the pictures room; the actual and
// diff pictures are written, and references approved, only when the step's window closes.
std::string Run::judge_picture(const Step& step, const ExpectPicture& expected, const std::string& where,
                               bool last_chance) {
    const PictureOccasion occasion{partial_,   picture_sources(layout_, options_.module_dir, expected.target),
                                   scenario_.file, step.line, engine_->scenario_cycle(), options_.approval,
                                   last_chance};
    const PictureOutcome outcome =
        bench::judge_picture(pictures_ ? pictures_->picture(expected.target, engine_->gauges()) : std::nullopt,
                             expected, occasion);
    if (outcome.holds() || last_chance) pictures_judged_.add(outcome);
    return outcome.holds() ? "" : where + outcome.message;
}

// Cycle 0 is the panel just started; each later cycle applies its steps' actions, runs the
// update, then checks its steps' expectations and takes its pictures. A file that asks the
// panel for what it cannot do is bad input: the run ends there.
void Run::play() {
    const std::set<uint64_t> frames(scenario_.frames.begin(), scenario_.frames.end());
    Driver driver(*engine_, {.rate = options_.rate, .fast = options_.fast, .feed = options_.feed, .refusal_ends_run = true});
    engine_->play(scenario_, false);  // the engine's panel is fresh
    for (uint64_t c = 0; c <= scenario_.cycles; ++c) {
        if (crash_scenario_) crash_scenario_->reached(engine_->scenario_cycle());
        if (options_.before_cycle) options_.before_cycle(c, engine_->panel());
        if (!driver.cycle()) break;
        cycles_run_ = c;
        if (options_.rules)
            for (const auto& broken = options_.rules->broken(); rules_told_ < broken.size(); ++rules_told_)
                engine_->add_failure(broken[rules_told_].text());
        if (options_.after_cycle) options_.after_cycle(c, engine_->gauges());
        const bool frame = frames.count(c) > 0 || (options_.frame_every && c % options_.frame_every == 0 &&
                                                    c / options_.frame_every < max_frames);
        if (pictures_) pictures_->take(c, frame, options_.gif_every > 0 && c > 0 && c % options_.gif_every == 0, engine_->gauges());
        progress(c);
        stop_if_interrupted();
        driver.pace();
    }
    // Kill everything so the sound device lets go and the captured sound is complete.
    engine_->kill_all();
    if (pictures_) pictures_->close();
}

void Run::progress(uint64_t cycle) {
    if (!options_.progress) {
        if (!options_.progress_lines) return;
        const auto now = Clock::now();
        if (cycle != scenario_.cycles && now - last_progress_line_ < std::chrono::seconds(3)) return;
        last_progress_line_ = now;
        std::cerr << scenario_.name << ": cycle " << cycle << " of " << scenario_.cycles << " ("
                  << cycle * 100 / scenario_.cycles << "%)" << std::endl;
        return;
    }
    const int width = 40;
    const int filled = int(double(cycle) / double(scenario_.cycles) * width);
    std::cerr << "\r" << scenario_.name << " [" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
              << cycle << "/" << scenario_.cycles << std::flush;
    if (cycle == scenario_.cycles) std::cerr << "\n";
}

int Run::execute() {
    ElementNames names = read_element_names(options_.module_dir);
    // A gauge is known by its module file (a module without element names has its elements numbered).
    for (const PlacedGauge& placed : layout_.gauges)
        if (!fs::exists(options_.module_dir / (placed.name + host::system::module_extension)))
            throw InputError(layout_.file.string() + ":" + std::to_string(placed.line) + ": gauges.name: unknown gauge '" +
                             placed.name + "'");
    prepare_output();
    try {
        // The gauges read their files (the fire panel's Sound/) from the current directory.
        const fs::path previous_dir = fs::current_path();
        fs::current_path(options_.work_dir);
        struct Back {
            fs::path dir;
            ~Back() { fs::current_path(dir); }
        } back{previous_dir};
        engine_ = std::make_unique<Engine>(
            EngineOptions{.module_dir = options_.module_dir, .layout = layout_, .names = std::move(names),
                          .time_gauges = options_.profile,
                          .after_update = options_.rules ? [rules = options_.rules](const rules::CycleSeen& seen) {
                              rules->cycle(seen);
                          } : std::function<void(const rules::CycleSeen&)>{}},
            *this);
        play();
    } catch (...) {
        engine_.reset();  // the pictures too: frames still being written go into the partial folder
        events_.close();
        crash_scenario_.reset();  // the run ends without a crash: nothing is kept
        output_.reset();
        throw;
    }
    const bool passed = engine_->results().failures.empty();
    finish();
    return passed ? 0 : 1;
}

void Run::finish() {
    const Results results = engine_->results();
    const std::map<std::string, Timing> timings = engine_->timings();
    const size_t events = engine_->event_count(), messages = engine_->messages().size();
    const bool cut_short = pictures_ && pictures_->cut_short();
    engine_.reset();  // the shared words given back, the listeners gone
    events_.close();
    crash_scenario_.reset();  // the run ended without a crash: nothing is kept
    std::ostringstream summary;
    summary << "scenario " << scenario_.name << ": " << cycles_run_ << " cycles, " << layout_.gauges.size()
            << " gauges, " << events << " events, " << messages << " messages\n";
    summary << results.passed << " passed, " << results.failures.size() << " failed\n";
    if (cut_short)
        summary << "run.gif holds the first " << max_animation_frames << " frames (the limit of its size)\n";
    summary << pictures_judged_.summary();
    if (options_.rules) summary << rules_summary(*options_.rules);
    for (const std::string& failure : results.failures) summary << "FAILED " << failure << "\n";
    if (options_.profile) {
        summary << "\nper gauge, microseconds    update mean   worst   drawing mean   worst\n";
        for (const auto& [name, timing] : timings) {
            const double n = double(std::max<uint64_t>(timing.count, 1));
            summary << std::left << std::setw(26) << name << std::right << std::fixed << std::setprecision(1)
                    << std::setw(12) << timing.update_total / n * 1e6 << std::setw(8) << timing.update_worst * 1e6
                    << std::setw(15) << timing.draw_total / n * 1e6 << std::setw(8) << timing.draw_worst * 1e6 << "\n";
        }
    }
    std::ofstream(partial_ / "summary.txt") << summary.str();
    output_->commit();
    output_.reset();
    fs::permissions(options_.out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    report_ << summary.str();
    // The sound file exists only when a gauge opened the sound device; the pictures only
    // where the bench can draw.
    report_ << "written to " << options_.out.string() << ": "
            << (fs::exists(options_.out / "frames") ? "frames/, " : "")
            << (fs::exists(options_.out / "pictures") ? "pictures/, " : "")
            << (fs::exists(options_.out / "run.gif") ? "run.gif, " : "")
            << "events.jsonl, " << (fs::exists(options_.out / "audio.wav") ? "audio.wav, " : "") << "summary.txt\n";
}

}  // namespace

ScenarioOnPanel read_scenario_on_panel(const fs::path& file, const fs::path& module_dir) {
    Layout layout = scenario_panel(file);
    Scenario scenario = read_scenario(file, with_placements(read_element_names(module_dir), layout));
    return {std::move(scenario), std::move(layout)};
}

int run_scenario(const Scenario& scenario, const Layout& layout, const RunOptions& options, std::ostream& report) {
    Run run(scenario, layout, options, report);
    return run.execute();
}

}  // namespace bench
