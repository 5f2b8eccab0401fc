// Checking a scenario's expectations against what the panel shows and did (the engine's).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "drawn.h"
#include "host.h"
#include "scenario.h"

namespace bench {

// What an expectation is checked against, as it stands just after a cycle's update.
struct Observed {
    host::Panel& panel;
    const std::map<std::string, host::Gauge*>& gauges;  // the panel's gauges by placement id
    uint64_t cycle;                                     // the panel's cycle of the key events
    const std::vector<std::string>& messages;           // every message shown so far
    const std::vector<std::pair<std::string, bool>>& sounds;  // sounds started (true) or stopped in this cycle
};

// "" when the expectation held, else why it failed, after `where`. A gauge that is not on
// the panel is a failure too. A picture expectation is judged by judge_picture (judge.h),
// which needs the picture and an output folder; here it holds.
std::string check_expectation(const Expectation& expectation, const Observed& observed, const std::string& where);


// How many values an element of `kind` keeps, as expectations number its channels: one for a
// needle or icon, x and y for a slider or moving image, x, y and rotation for a sprite, three
// sources for a string; none for a static.
int value_channels(uint32_t kind);

// How far a replay may stray from an observed element value and still match it: one part in
// a million of the value, and at least 1e-4 (floating point of another build may round
// differently; a change anyone could see on the panel is far larger).
double observed_tolerance(double value);

// What every installed gauge (`gauges` by placement id, `names` by the same ids) shows now,
// as element expectations a scenario step holds: each named element's visibility with its
// first value, then its other values, each within observed_tolerance(). A value that is no
// finite number is left out (no expectation could hold it).
nlohmann::json observed_expectations(const std::map<std::string, host::Gauge*>& gauges, const ElementNames& names);

// A key event id as "0x1011C".
std::string hex(uint32_t value);

}  // namespace bench
