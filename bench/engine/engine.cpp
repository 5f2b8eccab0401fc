// The engine (engine.h). One file: the cycle (actions, steps, ramps, expectations, what
// changed), a scenario's quiet warm-up and the replay of past cycles for time travel, and the
// journal cut back into a scenario all share the private state of a played scenario
// (Engine::Playing) and the quiet flags, which no other file sees.
#include "engine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

#include "call_site.h"
#include "expectations.h"
#include "observe.h"
#include "os.h"
#include "reference.h"
#include "scenario_writer.h"
#include "system.h"
#include "tokens.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The tokens an element tree's channels read.
void channel_tokens(const host::Gauge& gauge, std::set<uint32_t>& tokens) {
    auto add = [&](const ModuleVar& source) {
        if (source.token) tokens.insert(source.token);
    };
    for (const auto& node : gauge.elements()) {
        ElementHeader* element = node->element;
        switch (element->kind) {
        case kind_needle: add(reinterpret_cast<ElementNeedle*>(element)->source); break;
        case kind_string:
            for (const ModuleVar& source : reinterpret_cast<ElementString*>(element)->sources) add(source);
            break;
        case kind_slider:
            add(reinterpret_cast<ElementSlider*>(element)->x.source);
            add(reinterpret_cast<ElementSlider*>(element)->y.source);
            break;
        case kind_icon:
            add(gauge.version() == header_version_800 ? reinterpret_cast<ElementIcon800*>(element)->source
                                                       : reinterpret_cast<ElementIcon*>(element)->source);
            break;
        case kind_moving_image:
            add(reinterpret_cast<ElementMovingImage*>(element)->x.source);
            add(reinterpret_cast<ElementMovingImage*>(element)->y.source);
            break;
        case kind_sprite:
            add(reinterpret_cast<ElementSprite*>(element)->x.source);
            add(reinterpret_cast<ElementSprite*>(element)->y.source);
            add(reinterpret_cast<ElementSprite*>(element)->rotation.source);
            break;
        default: break;
        }
    }
}

// What an expectation asks, for the line that says it passed.
std::string expectation_text(const Expectation& expectation) {
    if (auto* element = std::get_if<ExpectElement>(&expectation)) {
        std::string text = element->gauge + "." + element->element;
        if (element->visible) text += *element->visible ? " visible" : " hidden";
        if (element->value) text += " = " + std::to_string(*element->value);
        return text;
    }
    if (auto* key = std::get_if<ExpectKeyEvent>(&expectation))
        return "key event " + hex(key->id) + (key->value ? " = " + std::to_string(*key->value) : "");
    if (auto* message = std::get_if<ExpectMessage>(&expectation)) return "message \"" + message->text + "\"";
    if (auto* named = std::get_if<ExpectNamed>(&expectation))
        return "named variable " + named->name + " = " + std::to_string(named->value);
    if (auto* shared = std::get_if<ExpectShared>(&expectation))
        return "shared word " + shared->name + " = " + std::to_string(shared->value);
    if (auto* picture = std::get_if<ExpectPicture>(&expectation))
        return "picture " + picture->target + " matches " + picture->given;
    auto& sound = std::get<ExpectSound>(expectation);
    return "sound " + sound.sound + (sound.started ? " started" : " stopped");
}

bool same_value(double a, double b) { return a == b || (a != a && b != b); }

// While it lives, the engine tells nothing: its flag (rebuilding_, warming_up_) is up, and
// down again however the replay ends.
struct Quiet {
    bool& flag;
    explicit Quiet(bool& on) : flag(on) { flag = true; }
    ~Quiet() { flag = false; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

}  // namespace

void Timing::add(double update, double draw) {
    update_total += update, draw_total += draw, ++count;
    update_worst = std::max(update_worst, update), draw_worst = std::max(draw_worst, draw);
}

// A scenario being played: its steps not yet applied, its running ramps and the expectations
// waiting for their cycle or for one within their step's window.
struct Engine::Playing {
    struct Pending {
        const Step* step;
        const Expectation* expectation;
        std::string last_failure;
    };
    Scenario scenario;
    size_t next = 0;
    std::vector<RunningRamp> ramps;
    std::vector<Pending> pending;
};

Engine::Engine(EngineOptions options, EngineListener& listener) : options_([&] {
    options.names = with_placements(std::move(options.names), options.layout);
    return std::move(options);
}()), listener_(listener) {
    for (const PlacedGauge& placed : options_.layout.gauges) {
        module_of_[placed.id] = placed.name;
        const GaugeReference* reference = find_reference(placed.name);
        if (reference && reference->shared && shared_word_.empty()) shared_word_ = reference->shared;
    }
    listen();
    make_panel();
    try {
        load_all();
    } catch (...) {
        close();  // no destructor runs for an engine that was never made
        throw;
    }
    note_changes();
    start_journal();
}

Engine::~Engine() { close(); }

// The gauges killed, the listener unhooked from the panel, the shared words given back.
void Engine::close() {
    for (const auto& owned : panel_->gauges())
        if (owned->installed()) owned->kill();
    listener_.closing_panel();
    panel_->observe_reads(nullptr);
    shared_words_.give_back();
    observe::set_message_sink(nullptr, nullptr);
    observe::set_sound_sink(nullptr, nullptr);
}

// ---- The panel and its placements ----

// A shared word is machine-wide and outlives runs: each panel starts from 0 (a scenario's own
// "shared" steps set it otherwise), and the engine leaves it as it found it.
void Engine::make_panel() {
    if (panel_) {
        listener_.closing_panel();
        panel_.reset();
    }
    panel_ = std::make_unique<host::Panel>();
    panel_->observe_reads(this);
    panel_->on_key_event([this](const host::KeyEvent& event) {
        json logged = {{"type", "key_event"}, {"id", hex(event.id)}, {"value", event.value}};
        if (*key_event_meaning(event.id)) logged["meaning"] = key_event_meaning(event.id);
        log(logged);
    });
    if (!shared_word_.empty()) shared_words_.write(shared_word_, 0);
    // Named variables such as the fuel-used counters the burn reset switch writes belong to a
    // gauge outside the panel; the bench stands in for it so that the writes show.
    for (const bench::NamedUse* named : bench::named_from_outside())
        panel_->named().provide(named->name, std::string(named->type) == "float64" ? named_float64 : named_int32);
    gauges_.clear();
    shown_.clear();
    named_shown_.clear();
    sound_names_.clear();
    sounding_.clear();
    sounds_this_cycle_.clear();
    key_events_fed_ = 0;
    offset_ = open_;
    update_due_ = false;
    listener_.new_panel(*panel_);
}

void Engine::load_all() {
    for (const PlacedGauge& placed : options_.layout.gauges) {
        try {
            load(placed.id);
        } catch (const host::LoadError& error) {
            // A module file that cannot be used is bad input, for every command alike; a
            // rebuilt file that does not load on reload keeps the running one instead.
            throw InputError(error.what());
        }
    }
}

void Engine::load(const std::string& id) {
    host::Gauge& gauge = panel_->load(options_.module_dir / (module_of_.at(id) + host::system::module_extension));
    os::watch(gauge);
    gauge.start();
    gauges_[id] = &gauge;
    note_channels(gauge);
}

void Engine::reset() {
    fresh_panel();
    start_journal();
}

void Engine::fresh_panel() {
    playing_.reset();
    make_panel();
    load_all();
    note_changes();
}

void Engine::kill_all() {
    const uint64_t open = open_;
    if (update_due_) --open_;
    for (const auto& owned : panel_->gauges())
        if (owned->installed()) owned->kill();
    open_ = open;
}

void Engine::reload(const std::string& id, bool rebuilt) {
    host::Gauge& old = placed(id, "reload");
    const fs::path file = options_.module_dir / (module_of_.at(id) + host::system::module_extension);
    host::Gauge* fresh = nullptr;
    try {
        fresh = &panel_->load(file);
    } catch (const std::exception& error) {
        log({{"type", "reload_failed"}, {"gauge", id}, {"error", error.what()}});
        return;
    }
    // The file as it was is gone: no earlier cycle can be rebuilt from a fresh panel now.
    if (rebuilt && options_.keep_journal && !rebuilding_) {
        continue_here();
        journal_.lose(open_, "the module of " + id + " was rebuilt at cycle " + std::to_string(open_) +
                                 "; past cycles can be shown again from the next fresh panel (a scenario played)");
    }
    listener_.unloading(old);
    shown_.erase(&old);
    panel_->unload(old);
    os::watch(*fresh);
    fresh->start();
    gauges_[id] = fresh;
    note_channels(*fresh);
    json event = {{"type", "reload"}, {"gauge", id}};
    if (rebuilt) event["rebuilt"] = true;
    log(event);
}

host::Gauge* Engine::gauge(const std::string& id) const {
    const auto found = gauges_.find(id);
    return found == gauges_.end() ? nullptr : found->second;
}

host::Gauge& Engine::placed(const std::string& id, const std::string& field) const {
    host::Gauge* found = gauge(id);
    if (!found) throw Refusal(field + ": gauge '" + id + "' is not on the panel");
    return *found;
}

// ---- What the gauges do ----

// The platform's message boxes and sounds go to the log (the panel's key events too, from
// make_panel).
void Engine::listen() {
    observe::set_message_sink(
        [](const char* caption, const char* text, void* context) {
            static_cast<Engine*>(context)->heard_message(caption, text);
        },
        this);
    observe::set_sound_sink(
        [](const observe::SoundEvent& event, void* context) { static_cast<Engine*>(context)->heard_sound(event); },
        this);
}

void Engine::log(json event) {
    if (rebuilding_ || warming_up_) return;
    event["cycle"] = open_;
    ++event_count_;
    listener_.event(std::move(event));
}

void Engine::heard_message(const char* caption, const char* text) {
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    messages_.push_back(line);
    log({{"type", "message"}, {"text", line}});
}

void Engine::heard_sound(const observe::SoundEvent& event) {
    switch (event.activity) {
    case observe::SoundActivity::made: {
        // A sound is named by its file's stem: "fireleft" for ".\\Sound\\fireleft.wav".
        std::string source = event.source ? event.source : "";
        std::replace(source.begin(), source.end(), '\\', '/');
        sound_names_[event.buffer] = fs::path(source).stem().string();
        return;
    }
    case observe::SoundActivity::released:
        sound_names_.erase(event.buffer);
        sounding_.erase(event.buffer);
        return;
    default: break;
    }
    const bool started = event.activity != observe::SoundActivity::stop;
    // A sound unloaded without having played is stopped on its way out; nothing fell silent.
    if (!started && sounding_.erase(event.buffer) == 0) return;
    if (started) sounding_.insert(event.buffer);
    const auto found = sound_names_.find(event.buffer);
    const std::string name = found == sound_names_.end() ? "buffer " + std::to_string(event.buffer) : found->second;
    sounds_this_cycle_.push_back({name, started});
    log({{"type", started ? "sound_start" : "sound_stop"}, {"sound", name}});
}

void Engine::variable_read(uint32_t token) { tokens_read_.insert(token); }

void Engine::note_channels(const host::Gauge& gauge) {
    if (gauge.installed()) channel_tokens(gauge, tokens_read_);
}

const std::set<uint32_t>& Engine::variables_read(bool* grew) {
    for (const PlacedGauge& placed : options_.layout.gauges)
        if (const GaugeReference* reference = find_reference(placed.name))
            for (const TokenUse& use : reference->tokens) tokens_read_.insert(use.token);
    if (grew) *grew = tokens_read_.size() != tokens_told_;
    tokens_told_ = tokens_read_.size();
    return tokens_read_;
}

// ---- Actions ----

void Engine::apply(const Action& action, Source source) {
    if (source != Source::scenario) continue_here();
    // A scenario's actions come again with the scenario; a feed sends every value every
    // cycle, and one that changes nothing needs no keeping.
    const auto* fed = source == Source::feed ? std::get_if<SetVariable>(&action) : nullptr;
    const bool kept = source != Source::scenario && !(fed && panel_->variables().get(fed->token) == fed->value);
    // What a crash line names as the last action, should a gauge crash on it.
    host::note_last_action("cycle " + std::to_string(scenario_cycle()) + " " + action_json(action).dump());
    listener_.applying(action, scenario_cycle());
    bool taken = false;
    try {
        taken = take(action, source);
    } catch (...) {
        listener_.applied(false);
        throw;
    }
    listener_.applied(taken);
    if (taken && kept) keep(action, source);
}

bool Engine::take(const Action& action, Source source) {
    if (options_.after_update) actions_since_update_.push_back(action);
    if (auto* set = std::get_if<SetVariable>(&action)) {
        panel_->variables().set(set->token, set->value);
        if (source == Source::person) log({{"type", "set"}, {"token", hex(set->token)}, {"name", variable_name(set->token)}, {"value", set->value}});
    } else if (auto* pressed = std::get_if<Click>(&action)) {
        click(*pressed);
    } else if (auto* named = std::get_if<WriteNamed>(&action)) {
        if (!panel_->named().write(named->name, named->value)) {
            if (source == Source::feed) return false;
            throw Refusal("named." + named->name + ": no gauge has registered a named variable '" + named->name + "'");
        }
        log({{"type", "named_write"}, {"name", named->name}, {"value", named->value}});
    } else if (auto* shared = std::get_if<WriteShared>(&action)) {
        if (!shared_words_.write(shared->name, shared->value))
            throw Refusal("shared." + shared->name + ": cannot write the shared memory '" + shared->name +
                          "': " + observe::shared_memory_failure());
        log({{"type", "shared_write"}, {"name", shared->name}, {"value", shared->value}});
    } else if (auto* ramp = std::get_if<RampVariable>(&action)) {
        if (!playing_) throw Refusal("ramp: only a scenario ramps a variable");
        const double from = ramp->from.value_or(panel_->variables().get(ramp->token));
        playing_->ramps.push_back({*ramp, from, scenario_cycle()});
        panel_->variables().set(ramp->token, from);
        log({{"type", "ramp"}, {"token", hex(ramp->token)}, {"name", variable_name(ramp->token)}, {"from", from}, {"to", ramp->to}, {"cycles", ramp->cycles}});
    } else if (auto* kill = std::get_if<KillGauge>(&action)) {
        host::Gauge& target = placed(kill->gauge, "kill");
        if (target.installed()) target.kill();
        log({{"type", "kill"}, {"gauge", kill->gauge}});
    } else if (auto* reload = std::get_if<ReloadGauge>(&action)) {
        placed(reload->gauge, "reload");
        this->reload(reload->gauge, false);
    }
    return true;
}

void Engine::click(const Click& click) {
    host::Gauge& target = placed(click.gauge, "click.gauge");
    if (!target.installed()) throw Refusal("click: " + click.gauge + " is killed: it takes no clicks until it is reloaded");
    if (!target.hit(click.x, click.y, click.flags))
        throw Refusal("click: (" + std::to_string(click.x) + ", " + std::to_string(click.y) +
                      ") is outside every mouse area of " + click.gauge + " (panelbench info " + target.name() +
                      " lists them)");
    log({{"type", "click"}, {"gauge", click.gauge}, {"x", click.x}, {"y", click.y}});
    target.click(click.x, click.y, click.flags);
}

FeedView Engine::feed_view() {
    FeedView view;
    view.cycle = scenario_cycle();
    const auto& events = panel_->key_events();
    view.key_events.assign(events.begin() + std::ptrdiff_t(std::min(key_events_fed_, events.size())), events.end());
    key_events_fed_ = events.size();
    for (const auto& [name, variable] : panel_->named().all()) view.named.insert(name);
    return view;
}

// ---- Playing a scenario ----

const Scenario* Engine::scenario() const { return playing_ ? &playing_->scenario : nullptr; }

void Engine::play(Scenario scenario, bool fresh) {
    check_placements(scenario);
    continue_here();
    if (fresh) reset();
    if (scenario.warm_up) {
        warm_up(scenario);
        // Its actions are journaled one by one; what follows is the scenario itself.
        scenario.warm_up.reset();
        scenario.continues = true;
    }
    // On a fresh panel it starts the journal, whose fresh panel that is.
    keep({std::make_shared<const Scenario>(scenario)});
    std::unique_ptr<Playing> before = std::move(playing_);
    const uint64_t before_base = base_;
    playing_ = std::make_unique<Playing>();
    playing_->scenario = std::move(scenario);
    base_ = open_;
    results_ = {};
    if (playing_->scenario.continues && before) carry_on(std::move(before), before_base);
    tell({{"type", "play"}, {"scenario", playing_->scenario.name}, {"cycles", playing_->scenario.cycles},
          {"fresh", fresh}, {"cycle", open_}});
}

// The warm-up's cycles, each one's actions (and plays) then its update, up to its last
// cycle, whose actions are applied but whose update is the scenario's cycle 0.
void Engine::warm_up(const Scenario& scenario) {
    const Quiet quiet(warming_up_);
    const WarmUp& warm = *scenario.warm_up;
    auto step = warm.steps.begin();
    for (uint64_t cycle = 0;; ++cycle) {
        for (; step != warm.steps.end() && step->step.at == cycle; ++step) {
            for (const Action& action : step->step.actions) {
                try {
                    apply(action, Source::person);
                } catch (const Refusal& refusal) {
                    throw InputError(scenario.file.string() + ":" + std::to_string(step->step.line) + ": warm_up: " +
                                     refusal.what());
                }
            }
            if (step->play) {
                // Nothing is checked while warming up.
                Scenario played = *step->play;
                for (Step& its : played.steps) its.expectations.clear();
                play(std::move(played), false);
            }
        }
        if (cycle == warm.cycles) break;
        finish_cycle();
        // A scenario played in the warm-up had an action refused: the file asks the impossible.
        if (!refused_.empty()) throw InputError(refused_.front() + " (in the warm-up of " + scenario.file.string() + ")");
    }
}

// The scenario playing before goes on inside the one just started: its steps not yet
// applied (without their expectations) and its running ramps, counted from the new cycle 0.
void Engine::carry_on(std::unique_ptr<Playing> before, uint64_t before_base) {
    const uint64_t shift = base_ - before_base;
    std::vector<Step>& steps = playing_->scenario.steps;
    for (size_t i = before->next; i < before->scenario.steps.size(); ++i) {
        Step step = before->scenario.steps[i];
        if (step.actions.empty()) continue;
        step.expectations.clear();
        step.at -= std::min(step.at, shift);
        steps.push_back(std::move(step));
    }
    // At the same cycle, what was recorded came first: a person acts before a scenario's step.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    for (RunningRamp ramp : before->ramps) {
        ramp.start -= shift;  // cycles are counted modulo 2^64: a ramp started before cycle 0 still runs
        playing_->ramps.push_back(ramp);
    }
}

// Every gauge a scenario acts on is placed, before anything of it is played.
void Engine::check_placements(const Scenario& scenario) const {
    check_placements(scenario.steps, scenario);
    if (scenario.warm_up) {
        for (const WarmUpStep& step : scenario.warm_up->steps) {
            check_placements({step.step}, scenario);
            if (step.play) check_placements(*step.play);
        }
    }
}

void Engine::check_placements(const std::vector<Step>& steps, const Scenario& scenario) const {
    for (const Step& step : steps) {
        for (const Action& action : step.actions) {
            std::string id, field;
            if (auto* click = std::get_if<Click>(&action)) id = click->gauge, field = "click.gauge";
            else if (auto* kill = std::get_if<KillGauge>(&action)) id = kill->gauge, field = "kill";
            else if (auto* reload = std::get_if<ReloadGauge>(&action)) id = reload->gauge, field = "reload";
            if (!id.empty() && !module_of_.count(id))
                throw InputError(scenario.file.string() + ":" + std::to_string(step.line) + ": " + field + ": gauge '" + id +
                                 "' is not on the panel");
        }
    }
}

void Engine::add_failure(std::string failure) { results_.failures.push_back(std::move(failure)); }

// The steps of the open cycle: their actions now, their expectations waiting. An action the
// panel refuses is told and counted a failure, named by its file and line; the step's other
// actions still act.
void Engine::apply_steps() {
    const auto& steps = playing_->scenario.steps;
    while (playing_->next < steps.size() && steps[playing_->next].at <= scenario_cycle()) {
        const Step& step = steps[playing_->next++];
        for (const Expectation& expectation : step.expectations) playing_->pending.push_back({&step, &expectation, ""});
        for (const Action& action : step.actions) {
            try {
                apply(action, Source::scenario);
            } catch (const Refusal& refusal) {
                refuse(step, refusal.what());
            }
        }
    }
}

void Engine::refuse(const Step& step, const std::string& why) {
    const std::string file = playing_->scenario.file.string();
    std::string failure = file + ":" + std::to_string(step.line) + ": " + why;
    log({{"type", "refused"}, {"file", file}, {"line", step.line}, {"text", failure}});
    results_.failures.push_back(failure);
    refused_.push_back(std::move(failure));
}

void Engine::advance_ramps() {
    auto& ramps = playing_->ramps;
    const uint64_t cycle = scenario_cycle();
    for (auto it = ramps.begin(); it != ramps.end();) {
        panel_->variables().set(it->ramp.token, it->value(cycle));
        it = it->done(cycle) ? ramps.erase(it) : it + 1;
    }
}

// One update cycle, every gauge timed when asked: its update (Gauge::advance) and its drawing.
void Engine::update() {
    panel_->begin_cycle();
    for (const auto& owned : panel_->gauges()) {
        host::Gauge& gauge = *owned;
        if (!gauge.installed()) continue;
        if (!options_.time_gauges) {
            gauge.cycle();
            continue;
        }
        const auto start = Clock::now();
        gauge.advance();
        const auto updated = Clock::now();
        gauge.draw();
        const auto drawn = Clock::now();
        timings_[gauge.name()].add(std::chrono::duration<double>(updated - start).count(),
                                   std::chrono::duration<double>(drawn - updated).count());
    }
}

void Engine::finish_cycle() {
    continue_here();
    refused_.clear();
    if (playing_) apply_steps();
    if (update_due_) {
        if (playing_) advance_ramps();
        update();
    }
    // A rebuild notes its changes once, for the cycle it shows: nothing is told while it replays.
    if (!rebuilding_) note_changes();
    if (playing_) check_due();
    if (update_due_ && options_.after_update && !rebuilding_) {
        options_.after_update(rules::CycleSeen{*panel_, gauges_, scenario_cycle(), actions_since_update_, sounds_this_cycle_});
        actions_since_update_.clear();
    }
    sounds_this_cycle_.clear();
    update_due_ = true;
    ++open_;
    if (!rebuilding_) journal_.reached(open_);
}

// An expectation passes when it holds; it fails once its step's window has closed. Each is
// told as it is decided; the scenario ends after its last cycle's checks.
void Engine::check_due() {
    const std::string file = playing_->scenario.file.filename().string();
    const uint64_t cycle = scenario_cycle();
    const Observed observed{*panel_, gauges_, panel_->cycles(), messages_, sounds_this_cycle_};
    auto& pending = playing_->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        const Step& step = *it->step;
        if (step.at > cycle) {
            ++it;
            continue;
        }
        const std::string where = file + ":" + std::to_string(step.line) + " (cycle " + std::to_string(cycle) + "): ";
        const auto* picture = std::get_if<ExpectPicture>(it->expectation);
        it->last_failure = picture ? listener_.judge_picture(step, *picture, where, cycle >= step.at + step.within)
                                   : check_expectation(*it->expectation, observed, where);
        const bool passed = it->last_failure.empty();
        if (!passed && cycle < step.at + step.within) {
            ++it;
            continue;
        }
        if (passed) {
            ++results_.passed;
        } else {
            results_.failures.push_back(step.within == 0 ? it->last_failure
                                                         : it->last_failure + " (until cycle " + std::to_string(cycle) + ")");
        }
        tell({{"type", "expect"}, {"passed", passed}, {"line", step.line},
              {"cycle", open_}, {"text", passed ? where + expectation_text(*it->expectation) : results_.failures.back()}});
        it = pending.erase(it);
    }
    if (cycle >= playing_->scenario.cycles) end_play();
}

// Expectations still waiting when the scenario ends never held.
void Engine::end_play() {
    for (const Playing::Pending& left : playing_->pending)
        results_.failures.push_back(left.last_failure.empty() ? "line " + std::to_string(left.step->line) + ": never checked"
                                                              : left.last_failure);
    tell({{"type", "play_done"}, {"scenario", playing_->scenario.name}, {"passed", results_.passed},
          {"failed", results_.failures.size()}, {"cycle", open_}});
    playing_.reset();
}

// ---- What changed ----

// Logs named variables that changed, and lamps, flags and pictures that came on, went off or
// changed picture.
void Engine::note_changes() {
    for (const auto& [name, variable] : panel_->named().all()) {
        const double value = host::read_named_storage(variable.storage, variable.type);
        const auto last = named_shown_.find(name);
        if (last != named_shown_.end() && same_value(last->second, value)) continue;
        if (last != named_shown_.end() || value != 0.0) log({{"type", "named"}, {"name", name}, {"value", value}});
        named_shown_[name] = value;
    }
    for (const auto& [id, gauge] : gauges_) {
        if (!gauge->installed()) continue;
        auto& last = shown_[gauge];
        const auto& elements = gauge->elements();
        const bool first = last.empty();
        last.resize(elements.size());
        const std::vector<std::string>& element_names = element_names_of(id);
        for (size_t i = 0; i < elements.size(); ++i) {
            const host::ElementNode& node = *elements[i];
            const bool visible = drawn(node);
            const double value = node.kind() == kind_icon ? node.values[0] : 0.0;
            if (!first && (visible != last[i].first || value != last[i].second)) {
                json event = {{"type", "element"}, {"gauge", id},
                              {"element", i < element_names.size() ? element_names[i] : std::to_string(i)},
                              {"visible", visible}};
                if (node.kind() == kind_icon) event["picture"] = value;
                if (const auto meaning = describe_value(module_of_.at(id), event["element"].get<std::string>(), value))
                    event["meaning"] = *meaning;
                log(event);
            }
            last[i] = {visible, value};
        }
    }
}

// ---- Time travel ----

void Engine::start_journal() {
    if (options_.keep_journal) journal_.restart(open_, base_, messages_.size());
}

// What a person, a feed or a played scenario applied, in the open cycle.
void Engine::keep(JournalInput input) {
    if (options_.keep_journal && !rebuilding_) journal_.add(open_, std::move(input));
}

void Engine::keep(const Action& action, Source source) {
    if (!options_.keep_journal || rebuilding_) return;
    if (const auto* set = std::get_if<SetVariable>(&action)) journal_.add_set(open_, *set);
    else journal_.add(open_, {JournalInput::Applied{action, source}});
}

void Engine::continue_here() {
    if (!options_.keep_journal || rebuilding_ || !in_past()) return;
    const uint64_t was = journal_.now();
    journal_.cut(open_);
    log({{"type", "fork"}, {"dropped", was - open_}});
}

void Engine::tell(json outcome) {
    if (!rebuilding_ && !warming_up_) listener_.outcome(std::move(outcome));
}

std::string Engine::why_not_rebuild(uint64_t cycle) const {
    if (!options_.keep_journal) return "this panel keeps no journal of its cycles";
    if (!journal_.usable()) return "no earlier cycle can be shown: " + journal_.why_not();
    // The fresh panel's own cycle has run nothing yet: the first cycle worth showing follows it.
    if (cycle <= journal_.start())
        return "cycle " + std::to_string(journal_.start() + 1) +
               " is the earliest that can be shown: the panel was fresh at cycle " + std::to_string(journal_.start());
    if (cycle > journal_.now())
        return "cycle " + std::to_string(cycle) + " has not run: the latest is " + std::to_string(journal_.now());
    return "";
}

// While a rebuild replays, the panel's variable reads go untold: every cycle replayed ran
// before, so its reads are known already, and telling each one costs more than the read.
struct Engine::ReadsUntold {
    Engine& engine;
    explicit ReadsUntold(Engine& replaying) : engine(replaying) { engine.panel_->observe_reads(nullptr); }
    ~ReadsUntold() { engine.panel_->observe_reads(&engine); }  // the panel then, which may be a fresh one
    ReadsUntold(const ReadsUntold&) = delete;
    ReadsUntold& operator=(const ReadsUntold&) = delete;
};

void Engine::rebuild(uint64_t cycle) {
    if (const std::string why = why_not_rebuild(cycle); !why.empty()) throw Refusal(why);
    const Quiet quiet(rebuilding_);
    if (cycle < open_) {
        playing_.reset();  // before the panel it plays on goes
        results_ = {};
        messages_.resize(std::min(messages_.size(), journal_.messages()));
        base_ = journal_.base();
        open_ = journal_.start();
        fresh_panel();
    }
    const ReadsUntold untold(*this);
    std::vector<Replayed> inputs;
    while (open_ < cycle) replay_cycle(inputs);
    note_changes();  // what the cycle shown shows is what the next change is told against
    // A feed was told of the key events up to here when they happened.
    key_events_fed_ = panel_->key_events().size();
}

// One cycle as it ran: what was applied in it, in order, then the cycle itself. A
// scenario's action the panel could not take was a failure then, and is again (finish_cycle
// counts it).
void Engine::replay_cycle(std::vector<Replayed>& inputs) {
    journal_.inputs_of(open_, inputs);
    for (const Replayed& replayed : inputs) {
        // A set is all its value (nothing is logged now): the many a feed sent go in directly.
        if (const auto* set = std::get_if<SetVariable>(&replayed)) {
            panel_->variables().set(set->token, set->value);
            continue;
        }
        const JournalInput& input = *std::get<const JournalInput*>(replayed);
        if (const auto* applied = std::get_if<JournalInput::Applied>(&input.what))
            apply(applied->action, applied->source);
        else
            play(*std::get<std::shared_ptr<const Scenario>>(input.what), false);
    }
    finish_cycle();
}

Scenario Engine::journal_scenario(uint64_t from, uint64_t to) const {
    if (!options_.keep_journal) throw Refusal("this panel keeps no journal of its cycles");
    if (!journal_.usable()) throw Refusal(journal_.why_not());
    if (from < journal_.start())
        throw Refusal("cycle " + std::to_string(from) + " is before the panel was fresh, at cycle " +
                      std::to_string(journal_.start()));
    Scenario scenario;
    scenario.cycles = std::max<uint64_t>(to - std::min(to, from), 1);
    WarmUp warm;
    warm.cycles = from - journal_.start();
    std::vector<Replayed> inputs;
    for (uint64_t cycle = journal_.start(); cycle <= to; ++cycle) {
        journal_.inputs_of(cycle, inputs);
        if (inputs.empty()) continue;
        const bool warming = cycle <= from;
        Step step;
        step.at = warming ? cycle - journal_.start() : cycle - from;
        for (const Replayed& replayed : inputs) {
            Action action;
            if (const auto* set = std::get_if<SetVariable>(&replayed)) {
                action = *set;
            } else if (const auto* applied = std::get_if<JournalInput::Applied>(&std::get<const JournalInput*>(replayed)->what)) {
                action = applied->action;
            } else {
                if (!warming)
                    throw Refusal("a scenario was played at cycle " + std::to_string(cycle) + ": what follows it is its own");
                const uint64_t at = step.at;
                warm.steps.push_back({std::move(step), std::get<std::shared_ptr<const Scenario>>(std::get<const JournalInput*>(replayed)->what)});
                step = Step{};
                step.at = at;
                continue;
            }
            // Scenarios give only the variables the gauges read; a value of any other changes nothing.
            if (const auto* set = std::get_if<SetVariable>(&action); set && !find_token(set->token)) continue;
            step.actions.push_back(std::move(action));
        }
        if (step.actions.empty()) continue;
        if (warming) warm.steps.push_back({std::move(step), nullptr});
        else scenario.steps.push_back(std::move(step));
    }
    if (warm.cycles > 0 || !warm.steps.empty()) scenario.warm_up = std::move(warm);
    return scenario;
}

PanelState Engine::snapshot() const {
    PanelState state;
    // Scenarios set only the variables the bench knows by name.
    for (uint32_t token : tokens_read_)
        if (find_token(token)) state.variables[token] = panel_->variables().get(token);
    for (const auto& [name, variable] : panel_->named().all())
        state.named[name] = host::read_named_storage(variable.storage, variable.type);
    if (!shared_word_.empty())
        if (const std::optional<int32_t> word = observe::read_shared_word(shared_word_)) state.shared[shared_word_] = *word;
    for (const PlacedGauge& placed : options_.layout.gauges)
        if (host::Gauge* running = gauge(placed.id); running && !running->installed()) state.killed.push_back(placed.id);
    return state;
}

// A module without its element-name file has its elements numbered.
const std::vector<std::string>& Engine::element_names_of(const std::string& id) const {
    static const std::vector<std::string> none;
    const auto found = options_.names.find(id);
    return found == options_.names.end() ? none : found->second;
}

// ---- Files ----

ElementNames read_element_names(const fs::path& module_dir) {
    ElementNames names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(module_dir, error)) {
        if (entry.path().extension() != ".elements") continue;
        std::ifstream in(entry.path());
        auto& list = names[entry.path().stem().string()];
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') list.push_back(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    }
    return names;
}

ElementNames with_placements(ElementNames names, const Layout& layout) {
    for (const PlacedGauge& placed : layout.gauges) {
        const auto found = names.find(placed.name);
        if (placed.id != placed.name && found != names.end()) names[placed.id] = found->second;
    }
    return names;
}

}  // namespace bench
