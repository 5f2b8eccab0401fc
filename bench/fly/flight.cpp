/*
 * Runs a live flight against a flight simulator reached through a PropertyLink, driven by a
 * Mapping parsed from the property table. start() probes once which readings and key-event routes
 * the simulator answers. After that, each step() opens one link deadline, pushes the view's key
 * events, reads every mapped property and emits a SetVariable only for tokens whose value changed,
 * then adds the decision-height light when it flips. values_ holds what the panel was last given:
 * read() fills it, and decide_height() reads altitude and ground elevation back from it. feed()
 * wraps step() for live runs, and recording_text() turns the kept history plus expectation steps
 * into a replayable scenario.
 */
#include "flight.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <unistd.h>

#include "expectations.h"
#include "reference.h"
#include "scenario_writer.h"
#include "tokens.h"

namespace fly {
namespace {

// Formats a key event id for the log in upper-case hex, e.g. 65820 gives 0x1011C; sixteen bytes
// hold the longest 32-bit value with its prefix.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A property value as the server takes it: plain decimal, no exponent for ordinary numbers.
std::string property_text(double value) {
    // Six fixed decimals keep the value in plain notation: 2.5 becomes 2.500000 and 1e-7 becomes
    // 0.000000, so anything below a millionth is dropped.
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

Flight::Flight(std::unique_ptr<PropertyLink> link, Mapping mapping, std::ostream& log)
    : link_(std::move(link)), mapping_(std::move(mapping)), log_(log) {
    // paths_ keeps the readings' order, so index i of every get() answer belongs to
    // mapping_.readings[i]; absent_ is sized to match before start() fills it.
    for (const Reading& reading : mapping_.readings) paths_.push_back(reading.property);
    absent_.assign(paths_.size(), false);
}

void Flight::start() {
    link_->begin_cycle();
    const auto values = link_->get(paths_);
    std::vector<std::string> missing;
    for (size_t i = 0; i < values.size(); ++i) {
        // A property counts as absent when the simulator gives no value or answers with text that
        // is not a number; read() still gives such readings their fallback.
        absent_[i] = !values[i] || !property_number(*values[i]);
        if (absent_[i]) {
            const Reading& reading = mapping_.readings[i];
            std::ostringstream line;
            line << reading.property << " -> " << reading.token_name << " stays " << reading.fallback;
            missing.push_back(line.str());
        }
    }
    if (!missing.empty()) {
        log_ << "fly: the flight simulator has no " << missing.size() << " of the table's properties:\n";
        for (const std::string& line : missing) log_ << "  " << line << "\n";
    }
    // A key event may go to several properties (an aircraft has the ones it has); one that
    // reaches none is told once, when it first happens.
    std::vector<std::string> routed;
    // Only routes with a property are asked about, so targets is shorter than key_events whenever
    // some route has none.
    for (const KeyEventRoute& route : mapping_.key_events)
        if (!route.property.empty()) routed.push_back(route.property);
    const auto targets = link_->get(routed);
    size_t next = 0;
    route_present_.clear();
    for (const KeyEventRoute& route : mapping_.key_events)
        route_present_.push_back(!route.property.empty() && targets[next++].has_value());
}

void Flight::send_key_events(const std::vector<host::KeyEvent>& events) {
    for (const host::KeyEvent& event : events) {
        bool sent = false;
        // Every present route with the event's id is set, not just the first, so one event can
        // drive several properties.
        for (size_t i = 0; i < mapping_.key_events.size(); ++i) {
            const KeyEventRoute& route = mapping_.key_events[i];
            if (route.id != event.id || !route_present_[i]) continue;
            // A fixed route value is sent as written; otherwise the event's value times the
            // route's scale, e.g. 3 with scale 0.5 goes out as 1.500000.
            link_->set(route.property, route.value ? *route.value : property_text(event.value * route.scale));
            sent = true;
        }
        // told_[event.id] inserts false for a new id, so each unrouted id is logged on its first
        // miss and silently dropped afterwards.
        if (!sent && !told_[event.id]) {
            const char* meaning = bench::key_event_meaning(event.id);
            // When the meaning text is empty, the parenthesised part is left out.
            log_ << "fly: key event " << hex(event.id) << (*meaning ? std::string(" (") + meaning + ")" : "")
                 << " has no counterpart in the flight simulator; logged only\n";
            told_[event.id] = true;
        }
    }
}

void Flight::read(std::vector<bench::Action>& actions) {
    const auto values = link_->get(paths_);
    // give() remembers the last value per token in values_ and emits a SetVariable only for a
    // first value or a change, so a steady simulator produces no actions and no history.
    auto give = [&](uint32_t token, double value) {
        const auto known = values_.find(token);
        if (known != values_.end() && known->second == value) return;
        values_[token] = value;
        actions.push_back(bench::SetVariable{token, value});
    };
    // Constants never change, so they produce actions only on the first cycle.
    for (const Constant& constant : mapping_.constants) give(constant.token, constant.value);
    for (size_t i = 0; i < values.size(); ++i) {
        const Reading& reading = mapping_.readings[i];
        // An unanswered or non-numeric property gives the reading's fallback as is, without scale,
        // unit conversion or rounding, and through give() it is set only once while it stays
        // missing.
        const std::optional<double> number = values[i] ? property_number(*values[i]) : std::nullopt;
        give(reading.token, number ? token_value(reading, *number) : reading.fallback);
    }
}

// A simulator that has just started answers slowly for a while; one whose every answer stays
// slow once it has settled serves its property server too seldom, which its user can change.
void Flight::tell_pace() {
    // steady_answer() gives nothing until the link's timing has settled, so this asks every cycle
    // until then and reports at most once; 150 ms or less stays silent.
    if (pace_told_) return;
    const std::optional<std::chrono::milliseconds> pace = link_->steady_answer();
    if (!pace) return;
    pace_told_ = true;
    if (*pace > std::chrono::milliseconds(150))
        log_ << "fly: the flight simulator takes about " << pace->count() << " ms for every answer, too slow for every "
             << "cycle; start fgfs with --telnet=socket,bi,100,127.0.0.1,PORT,tcp (its short --telnet=PORT answers a few "
             << "times a second)\n";
}

// Plays the outside gauge that sets the decision-height light from the height above ground,
// computed from the altitude and ground elevation as the attitude director does.
void Flight::decide_height(const bench::FeedView& view, std::vector<bench::Action>& actions) {
    // Nothing is written unless the table has a decision_height rule and the view shows a named
    // value of that name.
    if (!mapping_.decision_height || !view.named.count(mapping_.decision_height->named)) return;
    const DecisionHeight& rule = *mapping_.decision_height;
    // The height above ground from the catalogue's altitude and ground elevation, each in the
    // unit the simulator keeps it in.
    static const bench::TokenInfo* const altitude_token = bench::find_token("altitude");
    static const bench::TokenInfo* const ground_token = bench::find_token("ground_elevation");
    const auto altitude = values_.find(altitude_token->token), ground = values_.find(ground_token->token);
    // Both tokens must already have been given by read(), i.e. the table reads them; otherwise the
    // light is left as it is.
    if (altitude == values_.end() || ground == values_.end()) return;
    const double feet = *bench::convert(altitude->second, altitude_token->unit, "ft") -
                        *bench::convert(ground->second, ground_token->unit, "ft");
    // With feet 200, an altitude of 1200 ft over ground at 1050 ft gives 150, which is below the
    // threshold, so rule.below is written; exactly 200 counts as above.
    const double value = feet < rule.feet ? rule.below : rule.above;
    // named_value_ starts empty, so the first decision is always written and later ones only when
    // the light flips.
    if (named_value_ == value) return;
    named_value_ = value;
    actions.push_back(bench::WriteNamed{rule.named, value});
}

std::vector<bench::Action> Flight::step(const bench::FeedView& view) {
    // One deadline for the whole cycle's exchange.
    link_->begin_cycle();
    // Events first, so the properties read next already show what they changed.
    send_key_events(view.key_events);
    std::vector<bench::Action> actions;
    read(actions);
    tell_pace();
    decide_height(view, actions);
    // history_ grows in cycle order and only for cycles that produced actions; recording_text()
    // relies on that order.
    if (keeping_history_ && !actions.empty()) history_.push_back({view.cycle, actions});
    return actions;
}

std::optional<std::vector<bench::Action>> Flight::feed(const bench::FeedView& view) {
    try {
        // Only LinkLost and LinkStopped are caught; anything else that step() throws reaches the
        // caller.
        return step(view);
    } catch (const LinkLost& error) {
        lost_ = error.what();
        log_ << "fly: " << *lost_ << "; the flight ends at cycle " << view.cycle << std::endl;
        return std::nullopt;
    } catch (const LinkStopped&) {
        return std::nullopt;  // landed: Ctrl-C or SIGTERM
    }
}

void ObservedValues::after_cycle(uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges) {
    // With every_ 0 the map is emptied each cycle, so it holds only the latest one; otherwise
    // cycle 0 is skipped and, e.g. with every_ 50, cycles 50, 100, 150 are kept.
    if (every_ == 0) seen_.clear();  // only the last cycle counts
    else if (cycle == 0 || cycle % every_ != 0) return;
    seen_[cycle] = bench::observed_expectations(gauges, names_);
}

std::vector<std::string> ObservedValues::steps(uint64_t last) const {
    std::vector<std::string> steps;
    // seen_ is ordered by cycle, so steps come out ascending; cycles past last and cycles with
    // empty expectations are left out.
    for (const auto& [cycle, expectations] : seen_)
        if (cycle <= last && !expectations.empty())
            steps.push_back(nlohmann::json{{"at", cycle}, {"expect", expectations}}.dump());
    return steps;
}

std::string recording_text(const std::filesystem::path& file, const std::filesystem::path& layout, uint64_t cycles,
                           const std::vector<CycleActions>& history, const std::vector<std::string>& script_steps) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    // The layout is written relative to the recording's own folder, e.g. a recording at
    // runs/a.json with its layout at panels/p.json refers to ../panels/p.json.
    const fs::path folder = fs::absolute(file).parent_path();
    bench::Scenario flown;
    flown.name = file.stem().string();
    flown.cycles = cycles;
    for (const CycleActions& recorded : history) {
        // Because history is in ascending cycle order, the first entry past the cycles flown ends
        // the loop.
        if (recorded.cycle > cycles) break;
        bench::Step step;
        step.at = recorded.cycle;
        step.actions = recorded.actions;
        flown.steps.push_back(std::move(step));
    }
    const std::string relative = fs::relative(fs::absolute(layout), folder).generic_string();
    const json written = bench::scenario_json(flown, relative);
    std::ostringstream text;
    // The text is assembled by hand so that recording_mark lands right after the opening brace,
    // newline and two spaces, where recording_mark_at expects it, and each step sits on its own
    // line.
    text << "{\n  " << recording_mark << ",\n  \"name\": " << written["name"].dump() << ",\n  \"layout\": "
         << written["layout"].dump() << ",\n  \"cycles\": " << cycles << ",\n  \"steps\": [";
    const char* separator = "\n    ";
    for (const json& step : written["steps"]) {
        text << separator << step.dump();
        separator = ",\n    ";
    }
    // Script steps are already JSON text and follow the recorded steps; the shared separator keeps
    // the list valid whether either part is empty.
    for (const std::string& step : script_steps) {
        text << separator << step;
        separator = ",\n    ";
    }
    text << "\n  ]\n}\n";
    return text.str();
}

}  // namespace fly
