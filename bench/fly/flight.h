// A live flight: each update cycle it forwards the panel's new key events to the flight
// simulator, reads the table's properties, and turns what changed into the panel's actions
// (variable settings and the decision-height light), keeping them for a recording.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "mapping.h"
#include "property_link.h"
#include "scenario.h"

namespace fly {

// What one cycle of a flight did to the panel, in the order it did it.
struct CycleActions {
    uint64_t cycle = 0;
    std::vector<bench::Action> actions;
};

class Flight {
public:
    // `log` takes the one-time lines (absent properties, key events without counterpart).
    Flight(std::unique_ptr<PropertyLink> link, Mapping mapping, std::ostream& log);

    // Reads the table's properties once and writes which of them the simulator lacks.
    void start();
    // One cycle: the key events the panel sent since the last view go out, the properties
    // come in; returns the actions to apply before the cycle's update. It sees the panel only
    // through the view, so it runs while nothing holds the panel. Throws LinkLost.
    std::vector<bench::Action> step(const bench::FeedView& view);
    // step() as a live run's feed: a lost link ends the flight with one line on the log
    // ("fly: WHY; the flight ends at cycle N") and nullopt; lost() then says why. A link
    // told to stop (PropertyLink::stop_on) ends it with nullopt alone.
    std::optional<std::vector<bench::Action>> feed(const bench::FeedView& view);
    const std::optional<std::string>& lost() const { return lost_; }

    // Keeps every cycle's actions from now on, for a recording; a flight nobody records (serve,
    // fly without --record) keeps none, as it would grow for as long as it flies.
    void keep_history() { keeping_history_ = true; }
    // Every cycle's actions kept (cycles without any are left out).
    const std::vector<CycleActions>& history() const { return history_; }

private:
    void send_key_events(const std::vector<host::KeyEvent>& events);
    void read(std::vector<bench::Action>& actions);
    void decide_height(const bench::FeedView& view, std::vector<bench::Action>& actions);
    void tell_pace();

    std::unique_ptr<PropertyLink> link_;
    const Mapping mapping_;
    std::ostream& log_;
    std::vector<std::string> paths_;
    std::vector<bool> absent_;
    std::map<uint32_t, double> values_;  // what the panel was last given, by token
    std::optional<double> named_value_;
    std::vector<bool> route_present_;    // per route of the table: the simulator has its property
    std::map<uint32_t, bool> told_;      // key events without counterpart, logged once each
    std::vector<CycleActions> history_;
    bool keeping_history_ = false;
    bool pace_told_ = false;
    std::optional<std::string> lost_;
};

// What a recording expects of the gauges (`fly --record --approve`): every `every` cycles
// (with 0, at the last cycle flown), each placement's element values as the flight's checks saw
// them, so that the recording is a regression scenario of its own.
class ObservedValues {
public:
    // `names`: element names by placement id (bench::with_placements).
    ObservedValues(uint64_t every, bench::ElementNames names) : every_(every), names_(std::move(names)) {}
    // After each cycle's update and checks (bench::RunOptions::after_cycle), on the run's thread.
    void after_cycle(uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges);
    // The recording's steps up to cycle `last`: {"at": N, "expect": [element expectations]}.
    std::vector<std::string> steps(uint64_t last) const;

private:
    const uint64_t every_;
    const bench::ElementNames names_;
    std::map<uint64_t, nlohmann::json> seen_;  // by cycle
};

// A flight as a scenario that `panelbench run` replays, to be written at `file`: the layout
// (relative to the scenario's folder), the cycles flown, every cycle's settings and the
// script's own steps (`script_steps`, JSON objects without their expectations). Written by
// the scenario writer: a reading JSON has no number for (an infinity, a NaN) is written as
// the reader takes it ("Infinity", "NaN"), so that the replay feeds the gauges the same value.
std::string recording_text(const std::filesystem::path& file, const std::filesystem::path& layout, uint64_t cycles,
                           const std::vector<CycleActions>& history, const std::vector<std::string>& script_steps);

// The text every recording holds at byte `recording_mark_at` (after "{\n  "), by which
// `fly --record` knows a file it may replace.
inline constexpr const char* recording_mark = "\"note\": \"recorded by panelbench fly\"";
inline constexpr size_t recording_mark_at = 4;

}  // namespace fly
