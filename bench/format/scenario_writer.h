// Writes a scenario's actions back as the JSON `read_scenario` reads, so that a scenario made
// in memory (a recording, a recorded flight, a generated check case, a crash) can be replayed
// with `panelbench run`. Expectations are not written: a written scenario replays actions.
// Every writer of scenarios writes through here: variables by their names (hex only for a
// token the catalogue does not name), and NaN and the infinities as "NaN", "Infinity" and
// "-Infinity", as the reader takes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "layout.h"
#include "scenario.h"

namespace bench {

// A number as the scenario format writes it: NaN and the infinities as their strings.
nlohmann::json scenario_number(double value);
// One action as a scenario step writes it, without its cycle: {"set": {"0x41": 256}}.
nlohmann::json action_json(const Action& action);
// A recording's picture checkpoint: a step at `cycle` expecting the whole panel to match
// "<recording>/panel-cNNNNN.png" (relative to the recording), a reference the first
// `panelbench run RECORDING --approve` writes.
nlohmann::json checkpoint_step(const std::string& recording, uint64_t cycle);
// The checkpoints of every `every` cycles up to `last` (none when `every` is 0), at most
// max_frames of them: each writes a picture when approved.
std::vector<nlohmann::json> checkpoint_steps(const std::string& recording, uint64_t every, uint64_t last);
// The scenario as JSON; `layout` is written as given (relative to where the file will be).
nlohmann::json scenario_json(const Scenario& scenario, const std::string& layout);
// The panel as `read_layout` reads it: its size and placements, and with `with_background`
// its background picture carried inside ("background_png"), so that it stands on its own.
nlohmann::json layout_json(const Layout& layout, bool with_background = false);

}  // namespace bench
