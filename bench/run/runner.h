// Runs a scenario on a panel of real modules and writes what it shows: pictures, an event
// log, the captured sound and a summary.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "judge.h"
#include "layout.h"
#include "scenario.h"

namespace bench {

struct RunOptions {
    std::filesystem::path module_dir;  // where <name>.so, .res and .elements are
    std::filesystem::path work_dir;    // the current directory the gauges see (holds Sound/)
    std::filesystem::path out;         // the output folder, written whole or not at all
    double rate = 18.0;                // cycles per second in real time
    bool fast = false;                 // as fast as possible
    bool profile = false;              // per-gauge update and drawing times
    bool progress = true;              // a progress bar on standard error
    bool progress_lines = false;       // without the bar: a line every few seconds (logs, pipes)
    int gif_every = 3;                 // one animation frame every this many cycles; 0: no animation
    bool drawing = true;               // false: nothing is drawn, no pictures are written
    bool check_drawing = false;        // every gauge's every frame is also fully redrawn and compared
    uint64_t frame_every = 0;          // also a picture every this many cycles (0: only the listed)
    Feed feed{};                       // a live run's source of actions
    Approval approval = Approval::none;  // which reference pictures the run may write
    bool capture_sound = true;         // the sound played goes to audio.wav (else to the default device)
    bool keep_crash_scenario = true;   // a gauge crash leaves what was played as crashed.json (Linux)
    // Looks at the panel before each cycle's actions (before the feed's); tests watch here.
    std::function<void(uint64_t cycle, host::Panel& panel)> before_cycle{};
    // Looks at the gauges (by placement id) after each cycle's update and checks, as its
    // expectations saw them; called on the run's thread, it reads the gauges and changes
    // nothing. `fly --approve` takes what a recording expects here.
    std::function<void(uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges)> after_cycle{};
    // The gauges' rules held over the run (owned by the caller; null: none). A broken rule is
    // a failure of the run, and the summary says how often each rule's condition came up.
    rules::Holder* rules = nullptr;
};

// Reads a scenario and its layout, placement ids resolved. Throws InputError.
struct ScenarioOnPanel {
    Scenario scenario;
    Layout layout;
};
ScenarioOnPanel read_scenario_on_panel(const std::filesystem::path& file, const std::filesystem::path& module_dir);

// Returns 0 when every expectation held, 1 when one failed. Throws InputError for bad input
// found while running (a click outside every gauge, an unknown named variable ...), leaving
// nothing in the output folder.
int run_scenario(const Scenario& scenario, const Layout& layout, const RunOptions& options, std::ostream& report);

}  // namespace bench
