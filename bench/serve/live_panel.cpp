#include "live_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "element_values.h"
#include "expectations.h"
#include "runner.h"
#include "file_mapping.h"
#include "messages.h"
#include "overlay.h"
#include "reference.h"
#include "tokens.h"

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

// Timeline entries a page can still catch up on.
constexpr size_t events_kept = 4000;
// How often module files are looked at, in cycles; a changed file is reloaded once it has
// stayed the same for one more look (a linker writes it in several steps).
constexpr uint64_t watch_every = 9;

std::string encode_png(cairo_surface_t* surface) {
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

// A slider range a person can use for a variable kept in `unit`.
std::pair<double, double> slider_range(const bench::TokenInfo* info, double value) {
    const std::string unit = info ? info->unit : "raw";
    const std::string name = info ? info->name : "";
    std::pair<double, double> range{0, 100};
    if (unit == "deg") range = name.find("heading") != std::string::npos || name == "course" ? std::pair{0.0, 360.0} : std::pair{-90.0, 90.0};
    else if (unit == "kt") range = {0, 400};
    else if (unit == "m") range = {0, 12000};
    else if (unit == "1/256 m") range = {0, 12000 * 256.0};
    else if (unit == "1/256 m/s") range = {-30 * 256.0, 30 * 256.0};  // about 6000 ft/min
    else if (name.find("lever") != std::string::npos || name == "gear_extension") range = {0, 16383};
    else if (name == "inclinometer") range = {-127, 127};
    else if (name.find("power") != std::string::npos || name.find("warning_source") != std::string::npos ||
             name == "oil_supply")
        range = {0, 30};
    range.first = std::min(range.first, std::floor(value));
    range.second = std::max(range.second, std::ceil(value));
    return range;
}

const char* cursor_shape(int32_t cursor) {
    switch (cursor) {
    case 1: return "n-resize";  // increases or turns one way
    case 2: return "s-resize";  // decreases or turns the other way
    case 5: return "pointer";   // pushes
    default: return "crosshair";
    }
}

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

std::string expectation_text(const bench::Expectation& expectation) {
    if (auto* element = std::get_if<bench::ExpectElement>(&expectation)) {
        std::string text = element->gauge + "." + element->element;
        if (element->visible) text += *element->visible ? " visible" : " hidden";
        if (element->value) text += " = " + std::to_string(*element->value);
        return text;
    }
    if (auto* key = std::get_if<bench::ExpectKeyEvent>(&expectation))
        return "key event " + bench::hex(key->id) + (key->value ? " = " + std::to_string(*key->value) : "");
    if (auto* message = std::get_if<bench::ExpectMessage>(&expectation)) return "message \"" + message->text + "\"";
    if (auto* named = std::get_if<bench::ExpectNamed>(&expectation))
        return "named variable " + named->name + " = " + std::to_string(named->value);
    if (auto* shared = std::get_if<bench::ExpectShared>(&expectation))
        return "shared word " + shared->name + " = " + std::to_string(shared->value);
    if (auto* picture = std::get_if<bench::ExpectPicture>(&expectation))
        return "picture " + picture->target + " matches " + picture->given + " (compared by panelbench run)";
    auto& sound = std::get<bench::ExpectSound>(expectation);
    return "sound " + sound.sound + (sound.started ? " started" : " stopped");
}

}  // namespace

// A scenario being played on the running panel: its cycle 0 is the panel's cycle `base`.
struct LivePanel::Playing {
    struct Pending {
        const bench::Step* step;
        const bench::Expectation* expectation;
    };
    bench::Scenario scenario;
    uint64_t base = 0;
    size_t next = 0;  // the first step not yet applied
    size_t passed = 0, failed = 0;
    std::vector<Pending> pending;  // expectations waiting for their cycle or window
    std::vector<bench::RunningRamp> ramps;  // started at scenario cycles
};

// What a person did since recording started, as scenario steps; cycle 0 is the panel's
// cycle `base`, where every variable the gauges read is set as it stood.
struct LivePanel::Recording {
    uint64_t base = 0;
    json start_values = json::object();
    json steps = json::array();
};

LivePanel::LivePanel(bench::Layout layout, LiveOptions options)
    : layout_(std::move(layout)), options_(std::move(options)) {
    names_ = bench::read_element_names(options_.module_dir);
    platform::set_message_sink(
        [](const char* caption, const char* text, void* context) {
            static_cast<LivePanel*>(context)->heard_message(caption, text);
        },
        this);
    platform::set_sound_sink(
        [](const platform::SoundEvent& event, void* context) { static_cast<LivePanel*>(context)->heard_sound(event); },
        this);
    panel_.on_key_event([this](const host::KeyEvent& event) {
        json logged = {{"type", "key_event"}, {"id", bench::hex(event.id)}, {"value", event.value}};
        if (*bench::key_event_meaning(event.id)) logged["meaning"] = bench::key_event_meaning(event.id);
        log(logged);
    });
    panel_.set_trace(&trace_);
    // A shared word is machine-wide: the gauges may create it; it is left as it was found.
    if (const std::string name = shared_word(); !name.empty()) shared_words_.borrow(name);
    renderer_ = std::make_unique<host::Renderer>(panel_);
    load_all();
    note_changes();
    capture_tiles();
}

LivePanel::~LivePanel() {
    for (const auto& owned : panel_.gauges())
        if (owned->installed()) owned->kill();
    panel_.set_trace(nullptr);
    shared_words_.give_back();
    platform::set_message_sink(nullptr, nullptr);
    platform::set_sound_sink(nullptr, nullptr);
}

void LivePanel::load_all() {
    for (const bench::PlacedGauge& placed : layout_.gauges) load(placed.name);
}

host::Gauge& LivePanel::load(const std::string& name) {
    const fs::path file = options_.module_dir / (name + ".so");
    std::error_code error;
    file_times_[name] = fs::last_write_time(file, error);
    host::Gauge& gauge = panel_.load(file);
    gauge.start();
    gauges_[name] = &gauge;
    note_tokens_read(gauge);
    return gauge;
}

host::Gauge& LivePanel::gauge(const std::string& name) {
    const auto found = gauges_.find(name);
    if (found == gauges_.end()) throw Refused("gauge '" + name + "' is not on the panel");
    return *found->second;
}

// Loads a fresh copy of the gauge's file first, so a file that does not load leaves the
// running gauge as it was; then the old one goes (killed and unloaded) and the new one
// starts. The simulator variables are the panel's and stay as they are.
void LivePanel::replace(const std::string& name, bool changed_on_disk) {
    host::Gauge& old = gauge(name);
    const fs::path file = options_.module_dir / (name + ".so");
    std::error_code time_error;
    file_times_[name] = fs::last_write_time(file, time_error);
    host::Gauge* fresh = nullptr;
    try {
        fresh = &panel_.load(file);
    } catch (const std::exception& error) {
        log({{"type", "reload_failed"}, {"gauge", name}, {"error", error.what()}});
        return;
    }
    renderer_->forget(old);
    shown_.erase(&old);
    panel_.unload(old);
    fresh->start();
    gauges_[name] = fresh;
    note_tokens_read(*fresh);
    log({{"type", "reload"}, {"gauge", name}, {"rebuilt", changed_on_disk}});
    changed_state();
}

void LivePanel::run(std::stop_token stop) {
    auto next_tick = Clock::now();
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            if (!paused_ || steps_requested_ > 0) {
                if (steps_requested_ > 0) --steps_requested_;
                cycle();
            }
            if (fed_out_) return;
            if (panel_.cycles() % watch_every == 0 || paused_) watch_files();
        }
        news_.notify_all();
        const auto period = std::chrono::duration<double>(1.0 / (options_.rate * speed_));
        next_tick += std::chrono::duration_cast<Clock::duration>(period);
        const auto now = Clock::now();
        if (next_tick < now - std::chrono::milliseconds(250)) next_tick = now;  // fell behind: do not race to catch up
        std::this_thread::sleep_until(next_tick);
    }
}

void LivePanel::stopped(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        log({{"type", "stopped"}, {"why", why}});
    }
    news_.notify_all();
}

// One cycle: the feed's and a scenario's actions for it, the update of every gauge, its
// expectations, then the timeline's lamps and pictures and the tiles.
void LivePanel::cycle() {
    sounds_this_cycle_.clear();
    const uint64_t next = panel_.cycles() + 1;
    if (options_.feed) {
        const auto actions = options_.feed(next, panel_);
        if (!actions) {
            fed_out_ = true;
            return;
        }
        apply_fed(*actions);
    }
    if (playing_) {
        const auto& steps = playing_->scenario.steps;
        size_t step = playing_->next;
        for (; step < steps.size() && steps[step].at + playing_->base <= next; ++step) {
            for (const bench::Action& action : steps[step].actions) apply(steps[step], action);
            for (const bench::Expectation& expectation : steps[step].expectations)
                playing_->pending.push_back({&steps[step], &expectation});
        }
        playing_->next = step;
        advance_ramps(next - playing_->base);
    }
    cycling_ = true;
    panel_.cycle();
    for (const auto& owned : panel_.gauges()) note_tokens_read(*owned);
    if (playing_) check_pending(next - playing_->base);
    note_changes();
    capture_tiles();
    cycling_ = false;
}

void LivePanel::advance_ramps(uint64_t cycle) {
    auto& ramps = playing_->ramps;
    for (auto it = ramps.begin(); it != ramps.end();) {
        panel_.variables().set(it->ramp.token, it->value(cycle));
        it = it->done(cycle) ? ramps.erase(it) : it + 1;
    }
}

// An expectation passes when it holds; it fails once its step's window has closed. When
// every step has been played and checked, the scenario is done.
void LivePanel::check_pending(uint64_t cycle) {
    auto& pending = playing_->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        const bench::Step& step = *it->step;
        const std::string where = "line " + std::to_string(step.line) + " (cycle " + std::to_string(cycle) + "): ";
        const std::string failure = bench::check_expectation(
            *it->expectation, {panel_, gauges_, panel_.cycles(), messages_, sounds_this_cycle_}, where);
        if (!failure.empty() && cycle < step.at + step.within) {
            ++it;
            continue;
        }
        ++(failure.empty() ? playing_->passed : playing_->failed);
        log({{"type", "expect"}, {"passed", failure.empty()}, {"line", step.line},
             {"text", failure.empty() ? where + expectation_text(*it->expectation) : failure}});
        it = pending.erase(it);
    }
    if (cycle >= playing_->scenario.cycles) {
        log({{"type", "play_done"}, {"scenario", playing_->scenario.name}, {"passed", playing_->passed},
             {"failed", playing_->failed + pending.size()}});
        playing_.reset();
        changed_state();
    }
}

// A tile is encoded only where the gauge's pixels changed since the last cycle.
void LivePanel::capture_tiles() {
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        host::Gauge* gauge = gauges_.count(placed.name) ? gauges_[placed.name] : nullptr;
        cairo_surface_t* surface = gauge && gauge->installed() ? renderer_->surface(*gauge) : nullptr;
        tiles_[placed.name].capture(surface, gauge, surface ? renderer_->changes(*gauge) : 0);
    }
}

// Lamps, flags and pictures that came on, went off or changed picture.
void LivePanel::note_changes() {
    for (const auto& [name, gauge] : gauges_) {
        if (!gauge->installed()) continue;
        auto& last = shown_[gauge];
        const auto& elements = gauge->elements();
        const bool first = last.empty();
        last.resize(elements.size());
        const auto names = names_.find(name);
        for (size_t i = 0; i < elements.size(); ++i) {
            const host::ElementNode& node = *elements[i];
            const bool visible = !node.hidden();
            const double value = node.kind() == kind_icon ? node.values[0] : 0.0;
            if (!first && (visible != last[i].first || value != last[i].second)) {
                const bool named = names != names_.end() && i < names->second.size();
                json event = {{"type", "element"}, {"gauge", name},
                              {"element", named ? names->second[i] : std::to_string(i)}, {"visible", visible}};
                if (node.kind() == kind_icon) event["picture"] = value;
                if (const auto meaning = bench::describe_value(gauge->name(), event["element"].get<std::string>(), value))
                    event["meaning"] = *meaning;
                log(event);
            }
            last[i] = {visible, value};
        }
    }
}

void LivePanel::watch_files() {
    static std::map<std::string, fs::file_time_type> pending;
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        std::error_code error;
        const auto time = fs::last_write_time(options_.module_dir / (placed.name + ".so"), error);
        if (error || time == file_times_[placed.name]) {
            pending.erase(placed.name);
            continue;
        }
        const auto seen = pending.find(placed.name);
        if (seen != pending.end() && seen->second == time) {
            pending.erase(seen);
            replace(placed.name, true);
        } else {
            pending[placed.name] = time;
        }
    }
}

void LivePanel::note_tokens_read(host::Gauge& gauge) {
    const size_t before = tokens_read_.size();
    for (const host::ServiceCall& call : trace_)
        if ((call.service == "init_host_var" || call.service == "refresh_host_var") && call.b) tokens_read_.insert(uint32_t(call.b));
    trace_.clear();
    if (gauge.installed()) channel_tokens(gauge, tokens_read_);
    if (tokens_read_.size() != before) changed_state();
}

void LivePanel::log(json event) {
    event["seq"] = ++event_seq_;
    // Between two cycles, what happens belongs to the next one, as a scenario step's actions do.
    event["cycle"] = panel_.cycles() + (cycling_ ? 0 : 1);
    events_.push_back(std::move(event));
    if (events_.size() > events_kept) events_.pop_front();
}

void LivePanel::heard_message(const char* caption, const char* text) {
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    messages_.push_back(line);
    log({{"type", "message"}, {"text", line}});
}

void LivePanel::heard_sound(const platform::SoundEvent& event) {
    switch (event.activity) {
    case platform::SoundActivity::made: {
        // A sound is named by its file's stem: "fireleft" for ".\\Sound\\fireleft.wav".
        std::string source = event.source ? event.source : "";
        std::replace(source.begin(), source.end(), '\\', '/');
        sound_names_[event.buffer] = fs::path(source).stem().string();
        return;
    }
    case platform::SoundActivity::released: sound_names_.erase(event.buffer); return;
    default: break;
    }
    const auto found = sound_names_.find(event.buffer);
    const std::string name = found == sound_names_.end() ? "buffer " + std::to_string(event.buffer) : found->second;
    const bool started = event.activity != platform::SoundActivity::stop;
    sounds_this_cycle_.push_back({name, started});
    log({{"type", started ? "sound_start" : "sound_stop"}, {"sound", name}});
}

std::optional<fs::path> LivePanel::sound_file(const std::string& name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!plain) return std::nullopt;
    const fs::path file = options_.work_dir / "Sound" / (name + ".wav");
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

// ---- What a person does ----

json LivePanel::click(int x, int y) {
    std::lock_guard lock(mutex_);
    for (auto placed = layout_.gauges.rbegin(); placed != layout_.gauges.rend(); ++placed) {
        const auto found = gauges_.find(placed->name);
        if (found == gauges_.end() || !found->second->installed()) continue;
        host::Gauge& target = *found->second;
        const int gx = x - placed->x, gy = y - placed->y;
        if (gx < 0 || gy < 0 || gx >= target.width() || gy >= target.height()) continue;
        if (!target.hit(gx, gy)) return {{"gauge", placed->name}, {"x", gx}, {"y", gy}, {"hit", false}};
        log({{"type", "click"}, {"gauge", placed->name}, {"x", gx}, {"y", gy}});
        if (recording_)
            recording_->steps.push_back(
                {{"at", panel_.cycles() + 1 - recording_->base}, {"click", {{"gauge", placed->name}, {"x", gx}, {"y", gy}}}});
        target.click(gx, gy);
        return {{"gauge", placed->name}, {"x", gx}, {"y", gy}, {"hit", true}};
    }
    return {{"hit", false}};
}

void LivePanel::set_variable(uint32_t token, double value) {
    if (token == 0) throw Refused("token 0 is no variable");
    if (!std::isfinite(value)) throw Refused("the value must be a finite number");
    std::lock_guard lock(mutex_);
    panel_.variables().set(token, value);
    log({{"type", "set"}, {"token", bench::hex(token)}, {"name", bench::variable_name(token)}, {"value", value}});
    if (recording_)
        recording_->steps.push_back({{"at", panel_.cycles() + 1 - recording_->base}, {"set", {{bench::hex(token), value}}}});
}

void LivePanel::write_named(const std::string& name, double value) {
    if (!std::isfinite(value)) throw Refused("the value must be a finite number");
    std::lock_guard lock(mutex_);
    if (!panel_.named().write(name, value)) throw Refused("no gauge has registered a named variable '" + name + "'");
    log({{"type", "named_write"}, {"name", name}, {"value", value}});
    if (recording_)
        recording_->steps.push_back({{"at", panel_.cycles() + 1 - recording_->base}, {"named", {{name, value}}}});
}

void LivePanel::write_shared(const std::string& name, int32_t value) {
    if (name.empty() || name != shared_word()) throw Refused("the panel reads no shared word '" + name + "'");
    std::lock_guard lock(mutex_);
    if (!platform::write_shared_word(name, value)) throw Refused("cannot write the shared memory '" + name + "'");
    log({{"type", "shared_write"}, {"name", name}, {"value", value}});
    if (recording_)
        recording_->steps.push_back({{"at", panel_.cycles() + 1 - recording_->base}, {"shared", {{name, value}}}});
}

void LivePanel::control(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (what == "pause") paused_ = true;
    else if (what == "resume") paused_ = false, steps_requested_ = 0;
    else if (what == "step") paused_ = true, ++steps_requested_;
    else if (what == "1x") speed_ = 1;
    else if (what == "4x") speed_ = 4;
    else throw Refused("unknown control '" + what + "' (pause, resume, step, 1x, 4x)");
}

void LivePanel::kill(const std::string& name) {
    std::lock_guard lock(mutex_);
    host::Gauge& target = gauge(name);
    if (target.installed()) target.kill();
    log({{"type", "kill"}, {"gauge", name}});
    if (recording_) recording_->steps.push_back({{"at", panel_.cycles() + 1 - recording_->base}, {"kill", name}});
    changed_state();
}

void LivePanel::reload(const std::string& name) {
    std::lock_guard lock(mutex_);
    replace(name, false);
    if (recording_) recording_->steps.push_back({{"at", panel_.cycles() + 1 - recording_->base}, {"reload", name}});
}

void LivePanel::play(const std::string& text, const std::string& file_name) {
    bench::Scenario scenario;
    try {
        scenario = bench::parse_scenario(text, file_name.empty() ? "scenario.json" : file_name, names_);
    } catch (const bench::InputError& error) {
        throw Refused(error.what());
    }
    std::lock_guard lock(mutex_);
    for (const bench::Step& step : scenario.steps)
        for (const bench::Action& action : step.actions)
            if (auto* click = std::get_if<bench::Click>(&action); click && !gauges_.count(click->gauge))
                throw Refused(file_name + ":" + std::to_string(step.line) + ": gauge '" + click->gauge + "' is not on the panel");
    playing_ = std::make_unique<Playing>();
    playing_->scenario = std::move(scenario);
    playing_->base = panel_.cycles();
    log({{"type", "play"}, {"scenario", playing_->scenario.name}, {"cycles", playing_->scenario.cycles}});
    changed_state();
}

// The feed's actions: variables set quietly (every cycle brings some), a named write logged.
void LivePanel::apply_fed(const std::vector<bench::Action>& actions) {
    for (const bench::Action& action : actions) {
        if (auto* set = std::get_if<bench::SetVariable>(&action)) {
            panel_.variables().set(set->token, set->value);
        } else if (auto* named = std::get_if<bench::WriteNamed>(&action)) {
            if (panel_.named().write(named->name, named->value))
                log({{"type", "named_write"}, {"name", named->name}, {"value", named->value}});
        }
    }
}

// A scenario's action on the running panel; what cannot be done is a failure on the timeline.
void LivePanel::apply(const bench::Step& step, const bench::Action& action) {
    auto fail = [&](const std::string& what) {
        ++playing_->failed;
        log({{"type", "expect"}, {"passed", false}, {"line", step.line}, {"text", "line " + std::to_string(step.line) + ": " + what}});
    };
    if (auto* set = std::get_if<bench::SetVariable>(&action)) {
        panel_.variables().set(set->token, set->value);
    } else if (auto* click = std::get_if<bench::Click>(&action)) {
        host::Gauge& target = *gauges_.at(click->gauge);
        if (!target.hit(click->x, click->y)) return fail("the click is outside every mouse area of " + click->gauge);
        log({{"type", "click"}, {"gauge", click->gauge}, {"x", click->x}, {"y", click->y}});
        target.click(click->x, click->y);
    } else if (auto* named = std::get_if<bench::WriteNamed>(&action)) {
        if (!panel_.named().write(named->name, named->value)) return fail("no named variable '" + named->name + "'");
        log({{"type", "named_write"}, {"name", named->name}, {"value", named->value}});
    } else if (auto* shared = std::get_if<bench::WriteShared>(&action)) {
        if (!platform::write_shared_word(shared->name, shared->value)) return fail("cannot write '" + shared->name + "'");
        log({{"type", "shared_write"}, {"name", shared->name}, {"value", shared->value}});
    } else if (auto* killed = std::get_if<bench::KillGauge>(&action)) {
        if (!gauges_.count(killed->gauge)) return fail("gauge '" + killed->gauge + "' is not on the panel");
        if (gauges_[killed->gauge]->installed()) gauges_[killed->gauge]->kill();
        log({{"type", "kill"}, {"gauge", killed->gauge}});
    } else if (auto* reloaded = std::get_if<bench::ReloadGauge>(&action)) {
        if (!gauges_.count(reloaded->gauge)) return fail("gauge '" + reloaded->gauge + "' is not on the panel");
        replace(reloaded->gauge, false);
    } else if (auto* ramp = std::get_if<bench::RampVariable>(&action)) {
        const double from = ramp->from.value_or(panel_.variables().get(ramp->token));
        playing_->ramps.push_back({*ramp, from, panel_.cycles() + 1 - playing_->base});
    }
}

void LivePanel::start_recording() {
    std::lock_guard lock(mutex_);
    recording_ = std::make_unique<Recording>();
    recording_->base = panel_.cycles();
    // Scenarios set only the variables the bench knows by name.
    for (uint32_t token : shown_tokens())
        if (bench::find_token(token)) recording_->start_values[bench::hex(token)] = panel_.variables().get(token);
    log({{"type", "record"}, {"recording", true}});
}

json LivePanel::recorded() {
    std::lock_guard lock(mutex_);
    if (!recording_) throw Refused("nothing is being recorded");
    json steps = json::array({{{"at", 0}, {"set", recording_->start_values}}});
    for (const json& step : recording_->steps) steps.push_back(step);
    // Long enough to see what the last action caused.
    const uint64_t cycles = std::max<uint64_t>(panel_.cycles() - recording_->base, 1) + 18;
    return {{"name", "recorded"}, {"layout", fs::absolute(layout_.file).string()}, {"cycles", cycles}, {"steps", steps}};
}

void LivePanel::stop_recording() {
    std::lock_guard lock(mutex_);
    recording_.reset();
    log({{"type", "record"}, {"recording", false}});
}

// ---- What the page is told ----

// The variables the gauges read: those their references list (some are read only in
// certain states, such as a fire), and any other a gauge was seen reading.
std::set<uint32_t> LivePanel::shown_tokens() const {
    std::set<uint32_t> tokens = tokens_read_;
    for (const bench::PlacedGauge& placed : layout_.gauges)
        if (const bench::GaugeReference* reference = bench::find_reference(placed.name))
            for (const bench::TokenUse& use : reference->tokens) tokens.insert(use.token);
    return tokens;
}

// The shared word a gauge on the panel reads ("" when none does).
std::string LivePanel::shared_word() const {
    for (const bench::PlacedGauge& placed : layout_.gauges)
        if (const bench::GaugeReference* reference = bench::find_reference(placed.name); reference && reference->shared)
            return reference->shared;
    return "";
}

json LivePanel::variables_json() {
    json variables = json::array();
    for (uint32_t token : shown_tokens()) {
        const bench::TokenInfo* info = bench::find_token(token);
        const double value = panel_.variables().get(token);
        const auto [low, high] = slider_range(info, value);
        variables.push_back({{"token", bench::hex(token)}, {"name", info ? info->name : ""}, {"unit", info ? info->unit : "raw"},
                             {"meaning", info ? info->meaning : ""}, {"value", value}, {"min", low}, {"max", high}});
    }
    return variables;
}

json LivePanel::areas_json(const host::Gauge& gauge, const bench::PlacedGauge& placed) {
    json areas = json::array();
    if (!gauge.mouse_registered()) return areas;
    for (const bench::MouseArea& area : bench::mouse_areas(gauge)) {
        if (area.parent) continue;
        areas.push_back({{"gauge", placed.name}, {"number", area.number}, {"x", placed.x + area.x}, {"y", placed.y + area.y},
                         {"width", area.width}, {"height", area.height}, {"cursor", cursor_shape(area.rect->cursor)},
                         {"flags", area.rect->mouse_flags}});
    }
    return areas;
}

json LivePanel::elements_json(const host::Gauge& gauge, const bench::PlacedGauge& placed) {
    json boxes = json::array();
    const auto names = names_.find(placed.name);
    for (const bench::ElementBox& box : bench::element_boxes(gauge)) {
        const size_t i = size_t(box.index);
        boxes.push_back({{"gauge", placed.name},
                         {"element", names != names_.end() && i < names->second.size() ? names->second[i] : std::to_string(i)},
                         {"x", placed.x + box.x}, {"y", placed.y + box.y}, {"width", box.width}, {"height", box.height}});
        if (const bench::ElementFacts* facts = bench::find_element(gauge.name(), boxes.back()["element"].get<std::string>()))
            boxes.back()["shows"] = facts->shows;
    }
    return boxes;
}

// The mouse areas and element boxes of every gauge, drawn where the gauges sit, over
// nothing: the page lays it over the panel.
std::string LivePanel::overlay_png() {
    std::lock_guard lock(mutex_);
    host::SurfacePtr overlay(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout_.width, layout_.height));
    cairo_t* cr = cairo_create(overlay.get());
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        const auto found = gauges_.find(placed.name);
        if (found == gauges_.end()) continue;
        cairo_save(cr);
        cairo_translate(cr, placed.x, placed.y);
        bench::draw_areas(cr, *found->second);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    return encode_png(overlay.get());
}

json LivePanel::describe() {
    std::lock_guard lock(mutex_);
    json gauges = json::array(), areas = json::array(), boxes = json::array();
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        host::Gauge* gauge = gauges_.count(placed.name) ? gauges_[placed.name] : nullptr;
        const bool installed = gauge && gauge->installed();
        gauges.push_back({{"name", placed.name}, {"x", placed.x}, {"y", placed.y}, {"installed", installed},
                          {"width", installed ? gauge->width() : 0}, {"height", installed ? gauge->height() : 0}});
        if (!installed) continue;
        for (json& area : areas_json(*gauge, placed)) areas.push_back(std::move(area));
        for (json& box : elements_json(*gauge, placed)) boxes.push_back(std::move(box));
    }
    json named = json::array();
    for (const auto& [name, variable] : panel_.named().all())
        named.push_back({{"name", name}, {"type", variable.type == named_float64 ? "float64" : "int32"},
                         {"value", *panel_.named().read(name)}});
    const std::string shared_name = shared_word();
    const std::optional<int32_t> shared = shared_name.empty() ? std::nullopt : platform::read_shared_word(shared_name);
    return {{"width", layout_.width}, {"height", layout_.height}, {"background", !layout_.background.empty()},
            {"gauges", gauges}, {"areas", areas},
            {"elements", boxes}, {"variables", variables_json()}, {"named", named},
            {"shared", {{"name", shared_name}, {"value", shared ? json(*shared) : json(nullptr)}}},
            {"paused", paused_}, {"speed", speed_}, {"cycle", panel_.cycles()}, {"recording", bool(recording_)},
            {"playing", playing_ ? json(playing_->scenario.name) : json(nullptr)}, {"rate", options_.rate},
            {"feed", options_.feed_name.empty() ? json(nullptr) : json(options_.feed_name)},
            {"version", state_version_}};
}

std::string LivePanel::next_message(Reader& reader, std::chrono::milliseconds wait) {
    // Variable values (and the cycle) go out a few times a second even when nothing else changed.
    constexpr auto values_every = std::chrono::milliseconds(250);
    std::unique_lock lock(mutex_);
    // While the panel runs they go with every cycle, for the page's plots.
    auto values_due = [&] { return Clock::now() - reader.values_sent >= values_every || reader.values_cycle != panel_.cycles(); };
    auto news = [&] {
        if (event_seq_ > reader.event_seq || state_version_ != reader.state_version || values_due()) return true;
        for (const auto& [name, tile] : tiles_)
            if (tile.version() != reader.tiles[name]) return true;
        return false;
    };
    const auto until = std::min(Clock::now() + wait, reader.values_sent + values_every);
    if (!news_.wait_until(lock, until, news) && !values_due()) return {};
    json message = {{"cycle", panel_.cycles()}};
    json tiles = json::array();
    for (const bench::PlacedGauge& placed : layout_.gauges)
        if (auto sent = tiles_.at(placed.name).message_for(reader.tiles[placed.name], placed.name, placed.x, placed.y))
            tiles.push_back(std::move(*sent));
    message["tiles"] = std::move(tiles);
    json events = json::array();
    const uint64_t oldest = events_.empty() ? event_seq_ + 1 : events_.front()["seq"].get<uint64_t>();
    for (size_t i = reader.event_seq >= oldest ? reader.event_seq + 1 - oldest : 0; i < events_.size(); ++i)
        events.push_back(events_[i]);
    reader.event_seq = event_seq_;
    message["events"] = std::move(events);
    if (state_version_ != reader.state_version) {
        message["layout_changed"] = true;
        reader.state_version = state_version_;
    }
    if (values_due()) {
        // The shared word is read from the system (a mapping each time): a few times a second.
        const bool slow_due = Clock::now() - reader.values_sent >= values_every;
        if (slow_due) reader.values_sent = Clock::now();
        reader.values_cycle = panel_.cycles();
        json values = json::object();
        for (uint32_t token : shown_tokens()) values[bench::hex(token)] = panel_.variables().get(token);
        json named = json::object();
        for (const auto& [name, variable] : panel_.named().all()) named[name] = *panel_.named().read(name);
        message["values"] = {{"tokens", values}, {"named", named}, {"paused", paused_}, {"speed", speed_},
                             {"recording", bool(recording_)}, {"elements", element_values(gauges_, names_)}};
        if (slow_due) {
            const std::string shared_name = shared_word();
            const std::optional<int32_t> shared = shared_name.empty() ? std::nullopt : platform::read_shared_word(shared_name);
            message["values"]["shared"] = shared ? json(*shared) : json(nullptr);
        }
    }
    return message.dump();
}

json LivePanel::statistics() {
    std::lock_guard lock(mutex_);
    uint64_t encoded = 0;
    for (const auto& [name, tile] : tiles_) encoded += tile.encoded();
    return {{"cycles", panel_.cycles()}, {"tiles_encoded", encoded}, {"events", event_seq_}};
}

}  // namespace serve
