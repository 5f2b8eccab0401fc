// Checking a scenario's expectations against what the panel shows and did (the engine's).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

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

// A key event id as "0x1011C".
std::string hex(uint32_t value);

}  // namespace bench
