// The live panel (live_panel.h): what a person does, the cycles and the pages' messages. Its
// time travel is in travel.cpp and its pictures' judge in picture_judge.cpp. One file: every
// function here works under the panel's one lock on the same state.
#include "live_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "element_values.h"
#include "expectations.h"
#include "observe.h"
#include "overlay.h"
#include "reference.h"
#include "scenario_writer.h"
#include "tokens.h"

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

// What a saved recording is called (the page saves it as recorded.json).
const std::string recorded_name = "recorded";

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

// A slider's range and step for a variable: what the catalogue gives as worth trying, widened to
// hold the value it has now. A variable the catalogue does not know gets 0 to 100.
struct SliderRange {
    double low = 0, high = 100, step = 1;
};
SliderRange slider_range(const bench::TokenInfo* info, double value) {
    SliderRange range = info ? SliderRange{info->low, info->high, info->step} : SliderRange{};
    if (std::isfinite(value)) {
        range.low = std::min(range.low, std::floor(value));
        range.high = std::max(range.high, std::ceil(value));
    }
    return range;
}

// Whether the page has the values of the same names, in the same order.
bool same_names(const std::vector<std::pair<uint32_t, double>>& a, const std::vector<std::pair<uint32_t, double>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return x.first == y.first; });
}
bool same_names(const std::vector<ElementChannels>& a, const std::vector<ElementChannels>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return x.same_element(y); });
}
bool same_names(const json& a, const json& b) {
    if (!b.is_object() || a.size() != b.size()) return false;
    for (const auto& [name, value] : a.items())
        if (!b.contains(name)) return false;
    return true;
}

// Puts into `sent` the values (tokens, named, elements: objects by name) that differ from
// what the page has, which then has them all; JSON is made only for those. When a name came
// or went the page gets every value, and "complete" says so: it then drops what it kept, so
// that a name that went is gone there too.
void add_changed_values(json& sent, Reader& reader, std::vector<std::pair<uint32_t, double>> tokens, json named,
                        std::vector<ElementChannels> elements, const bench::ElementNames& names) {
    const bool complete = !reader.values_known || !same_names(tokens, reader.tokens_known) ||
                          !same_names(named, reader.named_known) || !same_names(elements, reader.elements_known);
    sent["complete"] = complete;
    json& sent_tokens = sent["tokens"] = json::object();
    for (size_t i = 0; i < tokens.size(); ++i)
        if (complete || tokens[i].second != reader.tokens_known[i].second) sent_tokens[bench::hex(tokens[i].first)] = tokens[i].second;
    json& sent_named = sent["named"] = json::object();
    for (const auto& [name, value] : named.items())
        if (complete || reader.named_known[name] != value) sent_named[name] = value;
    json& sent_elements = sent["elements"] = json::object();
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementChannels& element = elements[i];
        if (complete || !std::equal(element.values, element.values + element.count, reader.elements_known[i].values))
            sent_elements[element_name(element, names)] = std::vector<double>(element.values, element.values + element.count);
    }
    reader.values_known = true;
    reader.tokens_known = std::move(tokens);
    reader.named_known = std::move(named);
    reader.elements_known = std::move(elements);
}

const char* cursor_shape(int32_t cursor) {
    switch (cursor) {
    case 1: return "n-resize";  // increases or turns one way
    case 2: return "s-resize";  // decreases or turns the other way
    case 5: return "pointer";   // pushes
    default: return "crosshair";
    }
}

}  // namespace

// A recording is a slice of the engine's journal: what was applied from its cycle 0, the
// engine's cycle `base` (the last one run before it started), to where it stopped, with
// everything since the panel was last fresh as its warm-up; its checkpoints are its own.
struct LivePanel::Recording {
    uint64_t base = 0;
    uint64_t checkpoint_every = 0;  // cycles between picture checkpoints (0: only those asked for)
    std::optional<uint64_t> stopped;  // the engine's open cycle when it stopped
    std::set<uint64_t> checkpoints;   // the recording's cycles asked for with C
};

LivePanel::LivePanel(bench::Layout layout, LiveOptions options)
    : layout_(std::move(layout)), options_(std::move(options)), pictures_(layout_, options_.module_dir, options_.scenarios) {
    std::lock_guard lock(mutex_);
    engine_ = std::make_unique<bench::Engine>(
        bench::EngineOptions{.module_dir = options_.module_dir, .layout = layout_,
                             .names = bench::read_element_names(options_.module_dir), .keep_journal = true},
        *this);
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        Watched& watched = watched_[placed.id];
        watched.file = options_.module_dir / (placed.name + ".so");
        std::error_code error;
        watched.loaded = fs::last_write_time(watched.file, error);
    }
    engine_->finish_cycle();  // cycle 0: the panel just started
    capture_tiles();
}

LivePanel::~LivePanel() {
    std::lock_guard lock(mutex_);
    engine_.reset();
}

// ---- The engine's words ----

void LivePanel::event(json event) {
    event["seq"] = ++event_seq_;
    events_.push_back(std::move(event));
    if (events_.size() > events_kept) events_.pop_front();
}

// A failed picture expectation's event names the pictures the page shows beside it.
void LivePanel::outcome(json outcome) {
    if (const std::optional<uint64_t> failure = pictures_.take_failure(); failure && outcome["type"] == "expect")
        outcome["pictures"] = *failure;
    event(std::move(outcome));
    changed_state();
}

void LivePanel::new_panel(host::Panel& panel) {
    // A past cycle being rebuilt is drawn once it is reached (travel.cpp).
    if (engine_ && engine_->rebuilding()) return changed_state();
    renderer_ = std::make_unique<host::Renderer>(panel);
    changed_state();
}

void LivePanel::unloading(const host::Gauge& gauge) {
    if (renderer_) renderer_->forget(gauge);
    changed_state();
}

// Judged on the live panel's own drawing, as `run` judges on its pictures.
std::string LivePanel::judge_picture(const bench::Step& step, const bench::ExpectPicture& expected,
                                     const std::string& where, bool last_chance) {
    // A past cycle being rebuilt draws nothing until it is reached: its pictures were judged
    // when the cycle ran live, so the replay leaves them holding.
    if (engine_->rebuilding()) return "";
    return pictures_.judge(step, expected, where, last_chance, engine_->scenario_cycle(), engine_->gauges(), *renderer_);
}

// ---- The cycles ----

void LivePanel::run(std::stop_token stop) {
    // Whether a cycle is due is decided again with the lock held, right before the cycle: a
    // pause asked for after the first look runs no further cycle.
    const auto due_now = [this] {
        const bool due = cycle_due();
        if (due && steps_requested_ > 0) --steps_requested_;
        return due;
    };
    bench::Driver driver(*engine_, {.rate = options_.rate,
                                    .feed = options_.feed,
                                    .holding =
                                        [this](const std::function<void()>& work) {
                                            std::lock_guard lock(mutex_);
                                            work();
                                        },
                                    .due = due_now});
    while (!stop.stop_requested()) {
        bool due = false;
        {
            std::lock_guard lock(mutex_);
            due = cycle_due();
        }
        // A refused scenario action is on the timeline as the engine tells it; the scenario goes on.
        if (due && !driver.cycle([this] { cycle_shown(); })) return;
        int speed = 1;
        bool news = false;
        {
            std::lock_guard lock(mutex_);
            if (engine_->panel().cycles() % watch_every == 0 || paused_) watch_files();
            speed = speed_;
            const uint64_t stamp = news_stamp();
            news = stamp != news_told_;
            news_told_ = stamp;
        }
        // A cycle that changed nothing a page is told of wakes no page.
        if (news) news_.notify_all();
        driver.pace(speed);
    }
}

void LivePanel::stopped(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        event({{"type", "stopped"}, {"why", why}, {"cycle", engine_->cycle()}});
    }
    news_.notify_all();
}

// After each cycle run (the engine's cycle: a playing scenario's steps, the update, its
// checks): the page's variables and the tiles.
void LivePanel::cycle_shown() {
    bool grew = false;
    engine_->variables_read(&grew);
    if (grew) changed_state();
    capture_tiles();
}

// Grows whenever a page has something new to be told: an event, a change of state, of a
// value or of a tile (each of which only grows).
uint64_t LivePanel::news_stamp() const {
    uint64_t stamp = event_seq_ + state_version_ + values_version_;
    for (const auto& [id, tile] : tiles_) stamp += tile.version();
    return stamp;
}

// Whether the values the page shows changed, told by a fingerprint of them: the variables
// shown, the named variables and every element's channels, looked at without allocating.
void LivePanel::note_values() {
    uint64_t print = 14695981039346656037ull;
    const auto mix = [&print](double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        print = (print ^ bits) * 1099511628211ull;
    };
    for (uint32_t token : shown_tokens()) mix(double(token)), mix(engine_->panel().variables().get(token));
    for (const auto& [name, variable] : engine_->panel().named().all())
        mix(double(name.size())), mix(host::read_named_storage(variable.storage, variable.type));
    for (const auto& [name, gauge] : engine_->gauges()) {
        if (!gauge->installed()) continue;
        for (const auto& node : gauge->elements())
            for (int i = 0; i < bench::value_channels(node->kind()); ++i) mix(node->values[i]);
    }
    if (print != values_print_) ++values_version_;
    values_print_ = print;
}

// A tile is encoded only where the gauge's pixels changed since the last cycle; the values
// are looked at too, so that the pages are told of a cycle only when it changed something.
void LivePanel::capture_tiles() {
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        host::Gauge* gauge = engine_->gauge(placed.id);
        cairo_surface_t* surface = gauge && gauge->installed() ? renderer_->surface(*gauge) : nullptr;
        tiles_[placed.id].capture(surface, gauge, surface ? renderer_->changes(*gauge) : 0,
                                  surface ? renderer_->last_change(*gauge) : PixelRect{});
    }
    note_values();
}

// A module file that changed on disk is reloaded once it has stayed the same for one more look.
void LivePanel::watch_files() {
    for (auto& [id, watched] : watched_) {
        std::error_code error;
        const auto time = fs::last_write_time(watched.file, error);
        if (error || time == watched.loaded) {
            watched.changing.reset();
        } else if (watched.changing == time) {
            watched.changing.reset();
            watched.loaded = time;
            engine_->reload(id, true);
        } else {
            watched.changing = time;
        }
    }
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

// A person's action through the engine (whose journal a recording is cut from); what the
// panel cannot take is refused.
void LivePanel::act(const bench::Action& action) {
    try {
        engine_->apply(action, bench::Source::person);
    } catch (const bench::Refusal& refusal) {
        throw Refused(refusal.what());
    }
}

json LivePanel::click(int x, int y) {
    std::lock_guard lock(mutex_);
    for (auto placed = layout_.gauges.rbegin(); placed != layout_.gauges.rend(); ++placed) {
        host::Gauge* target = engine_->gauge(placed->id);
        if (!target || !target->installed()) continue;
        const int gx = x - placed->x, gy = y - placed->y;
        if (gx < 0 || gy < 0 || gx >= target->width() || gy >= target->height()) continue;
        if (!target->hit(gx, gy)) return {{"gauge", placed->id}, {"x", gx}, {"y", gy}, {"hit", false}};
        act(bench::Click{placed->id, gx, gy});
        return {{"gauge", placed->id}, {"x", gx}, {"y", gy}, {"hit", true}};
    }
    return {{"hit", false}};
}

void LivePanel::set_variable(uint32_t token, double value) {
    if (token == 0) throw Refused("token 0 is no variable");
    if (!std::isfinite(value)) throw Refused("the value must be a finite number");
    std::lock_guard lock(mutex_);
    act(bench::SetVariable{token, value});
}

void LivePanel::write_named(const std::string& name, double value) {
    if (!std::isfinite(value)) throw Refused("the value must be a finite number");
    if (!bench::named_value_fits(name, value))
        throw Refused(name + " is unsigned: it takes a whole number from 0 to " + std::to_string(bench::unsigned_named_max));
    std::lock_guard lock(mutex_);
    act(bench::WriteNamed{name, value});
}

void LivePanel::write_shared(const std::string& name, int32_t value) {
    std::lock_guard lock(mutex_);
    if (name.empty() || name != engine_->shared_word()) throw Refused("the panel reads no shared word '" + name + "'");
    act(bench::WriteShared{name, value});
}

void LivePanel::control(const std::string& what) {
    if (what == "back" || what == "now") {
        const TravelTurn turn(travelling_);
        std::lock_guard lock(mutex_);
        return travel(what);
    }
    std::lock_guard lock(mutex_);
    if (what == "pause") paused_ = true;
    else if (what == "resume") paused_ = false, steps_requested_ = 0;
    else if (what == "step" || what == "forward") step();
    else if (what == "1x") speed_ = 1;
    else if (what == "4x") speed_ = 4;
    else throw Refused("unknown control '" + what + "' (pause, resume, step, forward, back, now, to, 1x, 4x)");
}

void LivePanel::kill(const std::string& id) {
    std::lock_guard lock(mutex_);
    act(bench::KillGauge{id});
    changed_state();
}

void LivePanel::reload(const std::string& id) {
    std::lock_guard lock(mutex_);
    act(bench::ReloadGauge{id});
}

void LivePanel::play(const std::string& text, const std::string& file_name, bool from_current_state) {
    std::lock_guard lock(mutex_);
    try {
        bench::Scenario scenario = bench::parse_scenario(
            text, pictures_.scenario_file(file_name.empty() ? "scenario.json" : file_name), engine_->names());
        pictures_.check_references(scenario);
        scenario.file = scenario.file.filename();  // the page's messages name the file as the page did
        engine_->play(std::move(scenario), !from_current_state);
    } catch (const bench::InputError& error) {
        throw Refused(error.what());
    }
    end_recording();  // where a scenario takes the panel over
    capture_tiles();
}

bench::Results LivePanel::results() {
    std::lock_guard lock(mutex_);
    return engine_->results();
}

std::optional<std::string> LivePanel::picture_png(uint64_t failure, const std::string& which) {
    std::lock_guard lock(mutex_);
    return pictures_.png(failure, which);
}

// The recording's cycle 0 is the last cycle run; what the panel went through before it, since
// it was last fresh, becomes the recording's warm-up.
void LivePanel::start_recording(uint64_t checkpoint_every) {
    std::lock_guard lock(mutex_);
    engine_->continue_here();  // started in the past, it starts from the panel shown
    const bench::Journal& journal = engine_->journal();
    if (!journal.usable())
        throw Refused("a recording replays what the panel went through since it was fresh, and that is not known: " +
                      journal.why_not());
    recording_ = std::make_unique<Recording>();
    // A panel fresh this very cycle has run nothing yet: its own cycle 0 is the recording's.
    recording_->base = std::max(engine_->cycle() - 1, journal.start());
    recording_->checkpoint_every = checkpoint_every;
    event({{"type", "record"}, {"recording", true}, {"cycle", engine_->cycle()},
           {"warm_up", recording_->base - journal.start()}});
    changed_state();
}

void LivePanel::stop_recording() {
    std::lock_guard lock(mutex_);
    if (!recording_ || recording_->stopped) throw Refused("nothing is being recorded");
    end_recording();
    changed_state();
}

// A running recording ends with the open cycle: the cycle shown and what was done since, with
// the update it belongs to. It is kept until saved, discarded or replaced.
void LivePanel::end_recording() {
    if (!recording_ || recording_->stopped) return;
    recording_->stopped = engine_->cycle();
    event({{"type", "record"}, {"recording", false}, {"cycle", engine_->cycle()}});
}

void LivePanel::discard_recording() {
    std::lock_guard lock(mutex_);
    if (!recording_) throw Refused("there is no recording");
    recording_.reset();
    changed_state();
}

std::string LivePanel::checkpoint() {
    std::lock_guard lock(mutex_);
    if (!recording_ || recording_->stopped) throw Refused("a checkpoint is taken while recording");
    // A fresh panel's cycle 0 runs no update: then the first picture is cycle 1's.
    const bool fresh = recording_->base == engine_->journal().start();
    const uint64_t at = std::max<uint64_t>(engine_->cycle() - 1 - recording_->base, fresh ? 1 : 0);
    const std::string matches = bench::checkpoint_step(recorded_name, at)["expect"]["matches"];
    if (!recording_->checkpoints.insert(at).second) return matches;  // already taken
    event({{"type", "checkpoint"}, {"matches", matches}, {"cycle", engine_->cycle()}});
    return matches;
}

json LivePanel::recorded() {
    std::lock_guard lock(mutex_);
    if (!recording_) throw Refused("there is no recording: start one first");
    const uint64_t last = recording_->stopped.value_or(engine_->cycle());
    bench::Scenario scenario;
    try {
        scenario = engine_->journal_scenario(recording_->base, last);
    } catch (const bench::Refusal& refusal) {
        throw Refused("the recording cannot be made: " + std::string(refusal.what()));
    }
    scenario.name = recorded_name;
    json written = bench::scenario_json(scenario, layout_.file.filename().string());
    // The checkpoints every N cycles of what was recorded; one C also marked is there once.
    std::set<uint64_t> checkpoints = recording_->checkpoints;
    for (const json& step : bench::checkpoint_steps(recorded_name, recording_->checkpoint_every, scenario.cycles))
        checkpoints.insert(step["at"].get<uint64_t>());
    for (uint64_t at : checkpoints)
        if (at <= scenario.cycles) written["steps"].push_back(bench::checkpoint_step(recorded_name, at));
    // The panel it was made on goes with it: the file replays wherever it is saved.
    written["layout"] = bench::layout_json(layout_, true);
    return written;
}

bench::Image LivePanel::panel_picture() {
    std::lock_guard lock(mutex_);
    return pictures_.shown(bench::ExpectPicture::panel, engine_->gauges(), *renderer_).value_or(bench::Image());
}

// ---- What the page is told ----

const std::set<uint32_t>& LivePanel::shown_tokens() { return engine_->variables_read(); }

json LivePanel::variables_json() {
    json variables = json::array();
    for (uint32_t token : shown_tokens()) {
        const bench::TokenInfo* info = bench::find_token(token);
        const double value = engine_->panel().variables().get(token);
        const SliderRange range = slider_range(info, value);
        variables.push_back({{"token", bench::hex(token)}, {"name", info ? info->name : ""}, {"unit", info ? info->unit : "raw"},
                             {"meaning", info ? info->meaning : ""}, {"value", value}, {"min", range.low},
                             {"max", range.high}, {"step", range.step}});
    }
    return variables;
}

json LivePanel::areas_json(const host::Gauge& gauge, const bench::PlacedGauge& placed) {
    json areas = json::array();
    if (!gauge.mouse_registered()) return areas;
    for (const bench::MouseArea& area : bench::mouse_areas(gauge)) {
        if (area.parent) continue;
        areas.push_back({{"gauge", placed.id}, {"number", area.number}, {"x", placed.x + area.x}, {"y", placed.y + area.y},
                         {"width", area.width}, {"height", area.height}, {"cursor", cursor_shape(area.rect->cursor)},
                         {"flags", area.rect->mouse_flags}});
    }
    return areas;
}

json LivePanel::elements_json(const host::Gauge& gauge, const bench::PlacedGauge& placed) {
    json boxes = json::array();
    const auto& names = engine_->element_names_of(placed.id);
    for (const bench::ElementBox& box : bench::element_boxes(gauge)) {
        const size_t i = size_t(box.index);
        boxes.push_back({{"gauge", placed.id}, {"element", i < names.size() ? names[i] : std::to_string(i)},
                         {"x", placed.x + box.x}, {"y", placed.y + box.y}, {"width", box.width}, {"height", box.height}});
        if (const bench::ElementFacts* facts = bench::find_element(gauge.name(), boxes.back()["element"].get<std::string>()))
            boxes.back()["shows"] = facts->shows;
    }
    return boxes;
}

json LivePanel::named_values() {
    json named = json::object();
    for (const auto& [name, variable] : engine_->panel().named().all())
        named[name] = host::read_named_storage(variable.storage, variable.type);
    return named;
}

json LivePanel::shared_value() {
    const std::string& name = engine_->shared_word();
    const std::optional<int32_t> shared = name.empty() ? std::nullopt : observe::read_shared_word(name);
    return shared ? json(*shared) : json(nullptr);
}

// The mouse areas and element boxes of every gauge, drawn where the gauges sit, over
// nothing: the page lays it over the panel.
std::string LivePanel::overlay_png() {
    std::lock_guard lock(mutex_);
    host::SurfacePtr overlay(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout_.width, layout_.height));
    cairo_t* cr = cairo_create(overlay.get());
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        const host::Gauge* gauge = engine_->gauge(placed.id);
        if (!gauge) continue;
        cairo_save(cr);
        cairo_translate(cr, placed.x, placed.y);
        bench::draw_areas(cr, *gauge);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    return encode_png(overlay.get());
}

json LivePanel::describe() {
    std::lock_guard lock(mutex_);
    json gauges = json::array(), areas = json::array(), boxes = json::array();
    for (const bench::PlacedGauge& placed : layout_.gauges) {
        host::Gauge* gauge = engine_->gauge(placed.id);
        const bool installed = gauge && gauge->installed();
        gauges.push_back({{"id", placed.id}, {"name", placed.name}, {"x", placed.x}, {"y", placed.y}, {"installed", installed},
                          {"width", installed ? gauge->width() : 0}, {"height", installed ? gauge->height() : 0}});
        if (!installed) continue;
        for (json& area : areas_json(*gauge, placed)) areas.push_back(std::move(area));
        for (json& box : elements_json(*gauge, placed)) boxes.push_back(std::move(box));
    }
    json named = json::array();
    for (const auto& [name, variable] : engine_->panel().named().all())
        named.push_back({{"name", name},
                         {"type", variable.type == named_float64 ? "float64" : bench::unsigned_named(name) ? "uint32" : "int32"},
                         {"value", host::read_named_storage(variable.storage, variable.type)}});
    const bench::Scenario* playing = engine_->scenario();
    return {{"width", layout_.width}, {"height", layout_.height}, {"background", !layout_.background.empty()},
            {"gauges", gauges}, {"areas", areas},
            {"elements", boxes}, {"variables", variables_json()}, {"named", named},
            {"shared", {{"name", engine_->shared_word()}, {"value", shared_value()}}},
            {"paused", paused_}, {"speed", speed_}, {"cycle", engine_->cycle()},
            {"recording", recording_ && !recording_->stopped}, {"recorded", bool(recording_)},
            {"playing", playing ? json(playing->name) : json(nullptr)}, {"rate", options_.rate},
            {"feed", options_.feed_name.empty() ? json(nullptr) : json(options_.feed_name)}, {"travel", travel_state()},
            {"version", state_version_}};
}

std::string LivePanel::next_message(Reader& reader, std::chrono::milliseconds wait) {
    // Variable values (and the cycle) go out a few times a second even when nothing else changed.
    constexpr auto values_every = std::chrono::milliseconds(250);
    std::unique_lock lock(mutex_);
    // While the panel runs they go with the cycles that changed them, for the page's plots; a
    // cycle that changed nothing the page sees costs it no message.
    auto heartbeat_due = [&] { return Clock::now() - reader.values_sent >= values_every; };
    auto news = [&] {
        if (event_seq_ > reader.event_seq || state_version_ != reader.state_version ||
            reader.values_version != values_version_ || heartbeat_due())
            return true;
        for (const auto& [id, tile] : tiles_)
            if (tile.version() != reader.tiles[id]) return true;
        return false;
    };
    const auto until = std::min(Clock::now() + wait, reader.values_sent + values_every);
    if (!news_.wait_until(lock, until, news)) return {};
    const bool values_due =
        heartbeat_due() || reader.values_version != values_version_ || reader.values_cycle != engine_->cycle();
    json message = {{"cycle", engine_->cycle()}};
    json tiles = json::array();
    for (const bench::PlacedGauge& placed : layout_.gauges)
        if (auto sent = tiles_.at(placed.id).message_for(reader.tiles[placed.id], placed.id, placed.x, placed.y))
            tiles.push_back(std::move(*sent));
    message["tiles"] = std::move(tiles);
    message["travel"] = travel_state();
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
    if (values_due) {
        // The shared word is read from the system (a mapping each time): a few times a second.
        const bool slow_due = Clock::now() - reader.shared_sent >= values_every;
        if (slow_due) reader.shared_sent = Clock::now();
        reader.values_sent = Clock::now();
        reader.values_cycle = engine_->cycle();
        reader.values_version = values_version_;
        std::vector<std::pair<uint32_t, double>> tokens;
        for (uint32_t token : shown_tokens()) tokens.emplace_back(token, engine_->panel().variables().get(token));
        std::vector<ElementChannels> elements;
        element_channels(engine_->gauges(), elements);
        // The values as the last cycle run left them: an edit logged at cycle N shows in N's values.
        const uint64_t last_run = engine_->cycle() > 0 ? engine_->cycle() - 1 : 0;
        message["values"] = {{"cycle", last_run}, {"paused", paused_}, {"speed", speed_},
                             {"recording", recording_ && !recording_->stopped}, {"recorded", bool(recording_)}};
        add_changed_values(message["values"], reader, std::move(tokens), named_values(), std::move(elements), engine_->names());
        if (slow_due) message["values"]["shared"] = shared_value();
    }
    return message.dump();
}

uint64_t LivePanel::cycles() {
    std::lock_guard lock(mutex_);
    return engine_->cycle();
}

json LivePanel::statistics() {
    std::lock_guard lock(mutex_);
    uint64_t encoded = 0;
    for (const auto& [id, tile] : tiles_) encoded += tile.encoded();
    return {{"cycles", engine_->cycle()}, {"tiles_encoded", encoded}, {"events", event_seq_}};
}

}  // namespace serve
