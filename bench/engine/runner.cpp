/*
 * Runs one scenario on a panel of gauges and writes its output folder. run_scenario builds a Run
 * and calls its execute. execute reads element names, prepares a partial output folder, hooks the
 * platform's message and sound sinks and the panel's key events, and optionally sets up pictures.
 * It then switches to the work directory, zeroes the shared words, loads the layout's gauges and
 * plays. Each cycle applies feed and step actions, advances ramps and gauges, logs changes, checks
 * pending expectations and takes pictures. finish writes the summary and commits the folder. On a
 * throw, the shared words are given back and the sinks unhooked before the error propagates.
 */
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
#include <thread>

#include "expectations.h"
#include "file_mapping.h"
#include "call_site.h"
#include "host.h"
#include "run_limits.h"
#include "scenario_writer.h"
#include "messages.h"
#include "os.h"
#include "output_folder.h"
#include "pictures.h"
#include "reference.h"
#include "shared_words.h"
#include "system.h"
#include "tokens.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds accumulated per gauge; finish divides the totals by count for the means.
struct Timing {
    double update_total = 0, update_worst = 0, draw_total = 0, draw_worst = 0;
    uint64_t count = 0;
    void add(double update, double draw) {
        update_total += update, draw_total += draw, ++count;
        update_worst = std::max(update_worst, update), draw_worst = std::max(draw_worst, draw);
    }
};

// One Run serves a single execute call and holds references to the scenario, layout and options,
// which must outlive it.
class Run {
public:
    Run(const Scenario& scenario, const Layout& layout, const RunOptions& options, std::ostream& report)
        : scenario_(scenario), layout_(layout), options_(options), report_(report) {}

    int execute();

private:
    void prepare_output();
    void load_gauges();
    host::Gauge& load(const std::string& id);
    host::Gauge& gauge(const std::string& name, const Step& step, const std::string& field);
    void apply(const Step& step, const Action& action);
    std::string check(const Step& step, const Expectation& expectation);
    void check_due();
    void advance_ramps();
    void take_shared_words();
    void cycle();
    void note_changes();
    void log(nlohmann::json event);
    void listen();
    void stop_listening();
    void heard_message(const char* caption, const char* text);
    void heard_sound(const platform::SoundEvent& event);
    void play();
    void progress(uint64_t cycle);
    void finish();

    const Scenario& scenario_;
    const Layout& layout_;
    const RunOptions& options_;
    std::ostream& report_;
    // Emplaced in prepare_output; finish commits it, and the error path resets it without
    // committing.
    std::optional<OutputFolder> output_;
    fs::path partial_;
    std::ofstream events_;
    uint64_t event_count_ = 0;

    host::Panel panel_;
    std::unique_ptr<RunPictures> pictures_;
    ElementNames names_;
    std::map<std::string, host::Gauge*> gauges_;    // by placement id
    std::map<std::string, std::string> module_of_;  // placement id to gauge name
    // Per gauge, one slot per element index. An empty vector means the gauge has not been looked
    // at yet.
    std::map<const host::Gauge*, std::vector<std::pair<bool, double>>> shown_;  // last visibility and value
    std::map<std::string, Timing> timings_;

    uint64_t cycle_ = 0;
    uint64_t cycles_run_ = 0;
    Clock::time_point last_progress_line_ = Clock::now();
    size_t key_events_seen_ = 0;
    std::vector<std::string> messages_;
    std::vector<std::pair<std::string, bool>> sounds_this_cycle_;
    // Maps a platform sound buffer to its file stem. It is filled when a buffer is made and
    // emptied when it is released.
    std::map<uint32_t, std::string> sound_names_;
    std::vector<std::string> failures_;
    // Counts expectations resolved, whether passed or failed; finish takes the failures from it to
    // get the passes.
    size_t checked_ = 0;

    std::vector<RunningRamp> ramps_;
    // Expectations waiting for their cycle or for one within their step's window.
    struct Pending {
        // Points into scenario_.steps and its expectations, which stay put for the whole run.
        const Step* step;
        const Expectation* expectation;
        std::string last_failure;
    };
    std::vector<Pending> pending_;
    std::map<std::string, double> named_shown_;                 // named variables as last logged
    BorrowedSharedWords shared_words_;                           // given back as the run found them
};

void Run::prepare_output() {
    output_.emplace(options_.out);
    partial_ = output_->partial();
    // The event log is written inside the partial folder, so nothing appears at options_.out until
    // finish commits it.
    events_.open(partial_ / "events.jsonl");
    // The fire panel's sound goes to a file where the system can capture it.
    os::capture_sound(partial_ / "audio.wav");
}

void Run::log(nlohmann::json event) {
    // Every event is stamped with the current cycle and written as one JSON object per line;
    // event_count_ feeds the summary.
    event["cycle"] = cycle_;
    events_ << event.dump() << "\n";
    ++event_count_;
}

host::Gauge& Run::load(const std::string& id) {
    // The module file is module_dir / (gauge name + module_extension). module_of_ must already
    // hold the id, or at() throws.
    host::Gauge& gauge = panel_.load(options_.module_dir / (module_of_.at(id) + host::system::module_extension));
    os::watch(gauge);
    gauge.start();
    gauges_[id] = &gauge;
    // Forgetting the last shown state makes note_changes treat a loaded or reloaded gauge as first
    // seen, recording a baseline without logging.
    shown_.erase(&gauge);
    return gauge;
}

void Run::load_gauges() {
    // The fuel-used counters the burn reset switch writes belong to a gauge outside the panel;
    // the bench stands in for it so that the writes show.
    for (const char* counter : {"ff1", "ff2"})
        if (!panel_.named().has(counter)) panel_.named().provide(counter, named_int32);
    for (const PlacedGauge& placed : layout_.gauges) {
        // A placed gauge without an element names list stops the run with the layout file and
        // line. Gauges placed before it stay loaded.
        if (!names_.count(placed.name))
            throw InputError(layout_.file.string() + ":" + std::to_string(placed.line) + ": gauges.name: unknown gauge '" +
                             placed.name + "'");
        // The id is recorded first because load reads module_of_.
        module_of_[placed.id] = placed.name;
        try {
            // A gauge whose load fails never enters gauges_, so scenario actions naming it fail in
            // gauge() below.
            load(placed.id);
        } catch (const host::LoadError& error) {
            // A broken module is left out; the panel goes on without it.
            std::cerr << "panelbench: " << error.what() << "; the panel goes on without it\n";
            log({{"type", "not_loaded"}, {"gauge", placed.id}, {"why", error.what()}});
        }
    }
}

host::Gauge& Run::gauge(const std::string& name, const Step& step, const std::string& field) {
    // The error cites the scenario file and the step's line, so a wrong gauge name points at the
    // scenario line that used it.
    const auto found = gauges_.find(name);
    if (found == gauges_.end())
        throw InputError(scenario_.file.string() + ":" + std::to_string(step.line) + ": " + field + ": gauge '" + name +
                         "' is not on the panel");
    return *found->second;
}

void Run::apply(const Step& step, const Action& action) {
    auto fail = [&](const std::string& field, const std::string& what) {
        throw InputError(scenario_.file.string() + ":" + std::to_string(step.line) + ": " + field + ": " + what);
    };
    host::note_last_action("cycle " + std::to_string(cycle_) + " " + action_json(action).dump());
    if (auto* set = std::get_if<SetVariable>(&action)) {
        panel_.variables().set(set->token, set->value);
    } else if (auto* click = std::get_if<Click>(&action)) {
        // Both refusals throw before anything is logged, so a rejected click leaves no event.
        host::Gauge& target = gauge(click->gauge, step, "click.gauge");
        if (!target.installed())
            fail("click", click->gauge + " is killed: it takes no clicks until it is reloaded");
        if (!target.hit(click->x, click->y, click->flags))
            fail("click", "(" + std::to_string(click->x) + ", " + std::to_string(click->y) + ") is outside every mouse area of " +
                              click->gauge + " (panelbench info " + target.name() + " lists them)");
        // The click is logged before it is delivered, so the key events and sounds it causes are
        // logged after it within the same cycle.
        log({{"type", "click"}, {"gauge", click->gauge}, {"x", click->x}, {"y", click->y}});
        target.click(click->x, click->y, click->flags);
    } else if (auto* named = std::get_if<WriteNamed>(&action)) {
        // write returns false when no gauge has registered the name; that case becomes an input
        // error.
        if (!panel_.named().write(named->name, named->value))
            fail("named." + named->name, "no gauge has registered a named variable '" + named->name + "'");
        log({{"type", "named_write"}, {"name", named->name}, {"value", named->value}});
    } else if (auto* shared = std::get_if<WriteShared>(&action)) {
        if (!platform::write_shared_word(shared->name, shared->value))
            fail("shared." + shared->name, "cannot write the shared memory '" + shared->name +
                                               "': " + platform::shared_memory_failure());
        log({{"type", "shared_write"}, {"name", shared->name}, {"value", shared->value}});
    } else if (auto* ramp = std::get_if<RampVariable>(&action)) {
        // Without `from`, the ramp starts at the variable's current value. The variable is set to
        // the start at once, and advance_ramps moves it before each later update.
        const double from = ramp->from ? *ramp->from : panel_.variables().get(ramp->token);
        ramps_.push_back({*ramp, from, cycle_});
        panel_.variables().set(ramp->token, from);
        log({{"type", "ramp"}, {"token", hex(ramp->token)}, {"from", from}, {"to", ramp->to}, {"cycles", ramp->cycles}});
    } else if (auto* kill = std::get_if<KillGauge>(&action)) {
        host::Gauge& target = gauge(kill->gauge, step, "kill");
        // Killing a gauge that is already killed only logs the kill.
        if (target.installed()) target.kill();
        log({{"type", "kill"}, {"gauge", kill->gauge}});
    } else if (auto* reload = std::get_if<ReloadGauge>(&action)) {
        host::Gauge& old = gauge(reload->gauge, step, "reload");
        // Pictures and last shown state are forgotten before the unload. load then brings in a
        // fresh module under the same placement id.
        if (pictures_) pictures_->forget(old);
        shown_.erase(&old);
        panel_.unload(old);
        gauges_.erase(reload->gauge);
        load(reload->gauge);
        log({{"type", "reload"}, {"gauge", reload->gauge}});
    }
}

// What failed, or "" when the expectation holds now.
std::string Run::check(const Step& step, const Expectation& expectation) {
    // The lookup only validates the gauge's name, throwing an input error for one not on the
    // panel; its result is unused.
    if (auto* element = std::get_if<ExpectElement>(&expectation)) gauge(element->gauge, step, "expect.element");
    const std::string where = scenario_.file.filename().string() + ":" + std::to_string(step.line) + " (cycle " +
                              std::to_string(cycle_) + "): ";
    // The Observed holds references to members, valid only for this call.
    return check_expectation(expectation, {panel_, gauges_, cycle_, messages_, sounds_this_cycle_}, where);
}

// Checks every waiting expectation whose cycle has come: one that holds passes; one that
// does not fails once its step's window has closed.
void Run::check_due() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Example: a step at 10 with within 5 is checked in cycles 10 to 15. It passes in the
        // first cycle it holds. If it still fails at 15 (10 + 5 <= 15), it is recorded with
        // "(until cycle 15)". With within 0, it is judged only at its own cycle.
        if (it->step->at > cycle_) {
            ++it;
            continue;
        }
        it->last_failure = check(*it->step, *it->expectation);
        if (it->last_failure.empty() || it->step->at + it->step->within <= cycle_) {
            ++checked_;
            if (!it->last_failure.empty())
                failures_.push_back(it->step->within == 0 ? it->last_failure
                                                          : it->last_failure + " (until cycle " + std::to_string(cycle_) + ")");
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void Run::advance_ramps() {
    for (auto it = ramps_.begin(); it != ramps_.end();) {
        // Each ramp sets its variable for this cycle. A finished ramp is removed after that final
        // set.
        panel_.variables().set(it->ramp.token, it->value(cycle_));
        it = it->done(cycle_) ? ramps_.erase(it) : it + 1;
    }
}

// A shared word is machine-wide and outlives runs: each run starts from 0 (the scenario's
// own "shared" steps set it otherwise) and leaves it as it found it.
void Run::take_shared_words() {
    std::set<std::string> names;
    for (const PlacedGauge& placed : layout_.gauges) {
        const GaugeReference* reference = find_reference(placed.name);
        // Names come from each placed gauge's reference and from each WriteShared action in the
        // scenario. The std::set writes each name once.
        if (reference && reference->shared) names.insert(reference->shared);
    }
    for (const Step& step : scenario_.steps)
        for (const Action& action : step.actions)
            if (auto* shared = std::get_if<WriteShared>(&action)) names.insert(shared->name);
    for (const std::string& name : names) shared_words_.write(name, 0);
}

// One update cycle, every gauge timed: its update (Gauge::advance) and its drawing.
void Run::cycle() {
    panel_.begin_cycle();
    for (const auto& owned : panel_.gauges()) {
        host::Gauge& gauge = *owned;
        // Killed gauges neither update nor draw, and get no timing. Timings are keyed by name(),
        // so gauges with equal names share one entry.
        if (!gauge.installed()) continue;
        const auto start = Clock::now();
        gauge.advance();
        const auto updated = Clock::now();
        gauge.draw();
        const auto drawn = Clock::now();
        timings_[gauge.name()].add(std::chrono::duration<double>(updated - start).count(),
                                   std::chrono::duration<double>(drawn - updated).count());
    }
}

// Logs lamps, flags and pictures that came on, went off or changed picture, and named
// variables that changed.
void Run::note_changes() {
    for (const auto& [name, variable] : panel_.named().all()) {
        const double value = host::read_named_storage(variable.storage, variable.type);
        const auto last = named_shown_.find(name);
        // value != value holds only for NaN, so NaN followed by NaN counts as unchanged.
        if (last != named_shown_.end() && (last->second == value || (value != value && last->second != last->second))) continue;
        // A named variable's first sighting is logged only when it is nonzero; after that, every
        // change is logged.
        if (last != named_shown_.end() || value != 0.0) log({{"type", "named"}, {"name", name}, {"value", value}});
        named_shown_[name] = value;
    }
    for (const auto& [name, gauge] : gauges_) {
        if (!gauge->installed()) continue;
        auto& last = shown_[gauge];
        const auto& elements = gauge->elements();
        // On the first look at a gauge, the baseline is recorded and nothing is logged.
        const bool first = last.empty();
        last.resize(elements.size());
        const auto& element_names = names_.at(name);
        for (size_t i = 0; i < elements.size(); ++i) {
            const host::ElementNode& node = *elements[i];
            const bool visible = !node.hidden();
            // Only icons track a value, their picture; other kinds log only visibility changes.
            const double value = node.kind() == kind_icon ? node.values[0] : 0.0;
            if (!first && (visible != last[i].first || value != last[i].second)) {
                nlohmann::json event = {{"type", "element"}, {"gauge", name},
                                        {"element", i < element_names.size() ? element_names[i] : std::to_string(i)},
                                        {"visible", visible}};
                if (node.kind() == kind_icon) event["picture"] = value;
                log(event);
            }
            last[i] = {visible, value};
        }
    }
}

void Run::progress(uint64_t cycle) {
    // There are two modes: a redrawn bar when options_.progress is set, otherwise a line at most
    // every 3 seconds plus the final one.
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
    // Example: cycle 60 of 120 gives 20 '#' and 20 '.'.
    const int filled = int(double(cycle) / double(scenario_.cycles) * width);
    std::cerr << "\r" << scenario_.name << " [" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
              << cycle << "/" << scenario_.cycles << std::flush;
    if (cycle == scenario_.cycles) std::cerr << "\n";
}

// The platform's message boxes and sounds, and the panel's key events, go to the log.
void Run::listen() {
    // The platform takes a plain function and a context pointer. Captureless lambdas convert to
    // function pointers, and `this` comes back as the context, so the Run must outlive the hook
    // until stop_listening.
    platform::set_message_sink(
        [](const char* caption, const char* text, void* context) {
            static_cast<Run*>(context)->heard_message(caption, text);
        },
        this);
    platform::set_sound_sink(
        [](const platform::SoundEvent& event, void* context) { static_cast<Run*>(context)->heard_sound(event); },
        this);
    panel_.on_key_event([this](const host::KeyEvent& event) {
        nlohmann::json logged = {{"type", "key_event"}, {"id", hex(event.id)}, {"value", event.value}};
        // The meaning is added only when key_event_meaning returns a non-empty string.
        if (*key_event_meaning(event.id)) logged["meaning"] = key_event_meaning(event.id);
        log(logged);
    });
}

void Run::stop_listening() {
    platform::set_message_sink(nullptr, nullptr);
    platform::set_sound_sink(nullptr, nullptr);
}

void Run::heard_message(const char* caption, const char* text) {
    // A null caption or text is taken as empty; trailing newlines are stripped before the message
    // is kept and logged.
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    messages_.push_back(line);
    log({{"type", "message"}, {"text", line}});
}

void Run::heard_sound(const platform::SoundEvent& event) {
    switch (event.activity) {
    case platform::SoundActivity::made:
        // A sound is named by its file's stem: "fireleft" for ".\\Sound\\fireleft.wav".
        sound_names_[event.buffer] = fs::path(event.source ? event.source : "").stem().string();
        return;
    case platform::SoundActivity::released:
        sound_names_.erase(event.buffer);
        return;
    default:
        break;
    }
    // A buffer whose creation was not seen is named "buffer N" after its number.
    const auto found = sound_names_.find(event.buffer);
    const std::string name = found == sound_names_.end() ? "buffer " + std::to_string(event.buffer) : found->second;
    // Any activity other than stop counts as a start.
    const bool started = event.activity != platform::SoundActivity::stop;
    sounds_this_cycle_.push_back({name, started});
    log({{"type", started ? "sound_start" : "sound_stop"}, {"sound", name}});
}

// Cycle 0 is the panel just started; each later cycle applies its steps' actions, runs the
// update, then checks its steps' expectations and takes its pictures.
void Run::play() {
    const std::set<uint64_t> frames(scenario_.frames.begin(), scenario_.frames.end());
    auto step = scenario_.steps.begin();
    // The period is 1 / rate seconds; a rate of 18 gives about 55.6 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
    auto next_tick = Clock::now();
    for (uint64_t c = 0; c <= scenario_.cycles; ++c) {
        // What the step's actions cause (a click's key event or sound) belongs to its cycle.
        cycle_ = c;
        sounds_this_cycle_.clear();
        if (options_.feed) {
            // Feed actions use a default step, so their errors carry that step's line.
            static const Step fed{};
            const auto actions = options_.feed(c, panel_);
            // A feed returning nothing ends the run early; cycles_run_ then holds the last cycle
            // completed.
            if (!actions) break;
            for (const Action& action : *actions) apply(fed, action);
        }
        // This relies on steps being sorted by `at`; a step after scenario_.cycles is never
        // reached.
        for (; step != scenario_.steps.end() && step->at == c; ++step) {
            for (const Action& action : step->actions) apply(*step, action);
            for (const Expectation& expectation : step->expectations) pending_.push_back({&*step, &expectation, ""});
        }
        // Cycle 0 skips the update, leaving the panel as just started; its expectations see that
        // state.
        if (c > 0) {
            advance_ramps();
            cycle();
        }
        note_changes();
        check_due();
        cycles_run_ = c;
        // A frame is taken at each listed cycle and at every frame_every-th cycle, for example 0,
        // 10, 20 with frame_every 10, while c / frame_every < max_frames.
        const bool frame = frames.count(c) > 0 || (options_.frame_every && c % options_.frame_every == 0 &&
                                                    c / options_.frame_every < max_frames);
        if (pictures_) pictures_->take(c, frame, c > 0 && c % options_.gif_every == 0, gauges_);
        progress(c);
        stop_if_interrupted();
        // Sleeping until an accumulated tick keeps the average rate even after a slow cycle; fast
        // mode skips the pacing.
        if (!options_.fast) std::this_thread::sleep_until(next_tick += period);
    }
    // Kill everything so the sound device lets go and the captured sound is complete.
    for (const auto& owned : panel_.gauges())
        if (owned->installed()) owned->kill();
    if (pictures_) pictures_->close();
}

int Run::execute() {
    // Names are read first because load_gauges rejects gauges without names.
    names_ = with_placements(read_element_names(options_.module_dir), layout_);
    prepare_output();
    try {
        listen();
        if (options_.drawing) {
            RunPictures::Difference differs;
            if (options_.check_drawing)
                differs = [this](const host::Gauge& gauge) {
                    failures_.push_back(scenario_.file.filename().string() + " (cycle " + std::to_string(cycle_) +
                                        "): " + gauge.name() + " drawn from what changed differs from its full redraw");
                };
            pictures_ = std::make_unique<RunPictures>(panel_, layout_, partial_, options_.gif_every, options_.rate,
                                                      std::move(differs));
        }
        // The gauges read their files (the fire panel's Sound/) from the current directory.
        const fs::path previous_dir = fs::current_path();
        fs::current_path(options_.work_dir);
        // Back restores the previous directory when the try block ends, whether by return or by
        // throw, before the catch runs.
        struct Back {
            fs::path dir;
            ~Back() { fs::current_path(dir); }
        } back{previous_dir};
        take_shared_words();
        load_gauges();
        play();
    } catch (...) {
        // Cleanup then rethrows; the output folder is reset without being committed.
        shared_words_.give_back();
        stop_listening();
        events_.close();
        pictures_.reset();  // its frames still being written go into the partial folder
        output_.reset();
        throw;
    }
    // The shared words are given back before finish, so they are restored even though finish
    // writes files.
    shared_words_.give_back();
    stop_listening();
    finish();
    return failures_.empty() ? 0 : 1;
}

void Run::finish() {
    const size_t failures = failures_.size();
    events_.close();
    // alsoft.conf is removed from the partial folder so it does not reach the committed output.
    fs::remove(partial_ / "alsoft.conf");
    std::ostringstream summary;
    summary << "scenario " << scenario_.name << ": " << cycles_run_ << " cycles, " << layout_.gauges.size()
            << " gauges, " << event_count_ << " events, " << messages_.size() << " messages\n";
    // passed is checked_ minus the failures recorded in failures_.
    summary << checked_ - failures << " passed, " << failures << " failed\n";
    if (pictures_ && pictures_->cut_short())
        summary << "run.gif holds the first " << max_animation_frames << " frames (the limit of its size)\n";
    for (const std::string& failure : failures_) summary << "FAILED " << failure << "\n";
    if (options_.profile) {
        summary << "\nper gauge, microseconds    update mean   worst   drawing mean   worst\n";
        for (const auto& [name, timing] : timings_) {
            // n is at least 1, so a gauge with no timed cycle divides by 1.
            const double n = double(std::max<uint64_t>(timing.count, 1));
            summary << std::left << std::setw(26) << name << std::right << std::fixed << std::setprecision(1)
                    << std::setw(12) << timing.update_total / n * 1e6 << std::setw(8) << timing.update_worst * 1e6
                    << std::setw(15) << timing.draw_total / n * 1e6 << std::setw(8) << timing.draw_worst * 1e6 << "\n";
        }
    }
    // The summary goes into the partial folder before the commit, so it lands in the final folder.
    std::ofstream(partial_ / "summary.txt") << summary.str();
    output_->commit();
    output_.reset();
    // Owner gets full access; group and others may read and enter.
    fs::permissions(options_.out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    report_ << summary.str();
    // The sound file exists only when a gauge opened the sound device; the pictures only
    // where the bench can draw.
    report_ << "written to " << options_.out.string() << ": "
            << (fs::exists(options_.out / "frames") ? "frames/, " : "") << (fs::exists(options_.out / "run.gif") ? "run.gif, " : "")
            << "events.jsonl, " << (fs::exists(options_.out / "audio.wav") ? "audio.wav, " : "") << "summary.txt\n";
}

}  // namespace

ElementNames read_element_names(const fs::path& module_dir) {
    ElementNames names;
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder yield no names instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(module_dir, error)) {
        if (entry.path().extension() != ".elements") continue;
        std::ifstream in(entry.path());
        // The list is keyed by the file stem, so an empty file still gives its gauge an empty
        // list.
        auto& list = names[entry.path().stem().string()];
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') list.push_back(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    }
    return names;
}

ElementNames with_placements(ElementNames names, const Layout& layout) {
    for (const PlacedGauge& placed : layout.gauges) {
        const auto found = names.find(placed.name);
        // A placement whose id differs from its gauge name gets a copy under its id; the entry
        // under the gauge name stays.
        if (placed.id != placed.name && found != names.end()) names[placed.id] = found->second;
    }
    return names;
}

ScenarioOnPanel read_scenario_on_panel(const fs::path& file, const fs::path& module_dir) {
    // When no layout is found, the error tells how to name one in the scenario.
    const fs::path layout_file = scenario_layout(file);
    if (layout_file.empty())
        throw InputError(file.string() + ": no panel.json beside the scenario or in a folder above it; give "
                         "\"layout\": \"path/to/panel.json\" (relative to the scenario)");
    Layout layout = read_layout(layout_file);
    // The scenario is read with names that include the placement ids, so it can name elements by
    // placement.
    Scenario scenario = read_scenario(file, with_placements(read_element_names(module_dir), layout));
    return {std::move(scenario), std::move(layout)};
}

int run_scenario(const Scenario& scenario, const Layout& layout, const RunOptions& options, std::ostream& report) {
    Run run(scenario, layout, options, report);
    // This returns 0 when every expectation held and 1 otherwise; input errors propagate to the
    // caller.
    return run.execute();
}

}  // namespace bench
