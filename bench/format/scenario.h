// Scenarios: a timeline, in update cycles, of what happens to the panel (simulator values,
// clicks, writes from outside the panel, gauge reloads) and of what must be seen.
//
// Format (JSON; see docs/scenarios.md):
//   {
//     "name": "demo",                  // optional; default: the file's stem
//     "layout": "../panel.json",       // optional; relative to the scenario file (default: the
//                                      // nearest panel.json in its folder or a folder above)
//     "cycles": 900,                   // how many update cycles to run
//     "frames": [1, 100, 450],         // optional: cycles to write as PNG pictures
//     "steps": [
//       {"at": 1, "set": {"power_1": 28, "0x41": 0, "vertical_speed": {"value": 1500, "unit": "fpm"}}},
//       {"at": 5, "click": {"gauge": "powerlevers", "x": 50, "y": 100}},  // optional "flags"
//       {"at": 6, "named": {"FD_XBAR": 3}},
//       {"at": 7, "shared": {"LIMITSELMAP": 1}},
//       {"at": 7, "ramp": {"heading": {"to": 90, "cycles": 20}}},   // optional "from"
//       {"at": 8, "kill": "adimain"}, {"at": 9, "reload": "adimain"},
//       {"at": 9, "expect": {"element": "adimain.att_flag", "visible": false}},
//       {"at": 9, "expect": {"element": "traffic.vertical_speed_needle", "value": 1500, "tolerance": 0.5}},
//       {"at": 9, "expect": {"key_event": "0x1011C", "value": 16383}},
//       {"at": 9, "expect": {"message": "Soundlib-Fehler"}},
//       {"at": 9, "expect": {"sound": "fireleft", "started": true}},
//       {"at": 9, "expect": {"named": "ff1", "value": 1}},
//       {"at": 9, "expect": {"shared": "LIMITSELMAP", "value": 1}},
//       {"at": 9, "within": 20, "expect": {"element": "alertlamp.lamp_light", "visible": true}},
//       {"at": 9, "expect": {"picture": "adimain", "matches": "pictures/adi.png", "tolerance": 8, "pixels": 0,
//                            "region": {"x": 0, "y": 0, "width": 310, "height": 200},
//                            "ignore": [{"x": 40, "y": 40, "width": 230, "height": 230}]}}
//     ],
//     "warm_up": {"cycles": 120, "steps": [...]}    // optional: what the panel went through first
//   }
// A warm-up is played quietly on the fresh panel before the scenario's cycle 0: its steps'
// actions (and scenarios played whole, {"at": 3, "play": {...}}) in their cycles, counted from
// the fresh panel's cycle 0, with no events, no expectations and no pictures; its last cycle's
// actions are applied, and its update run, as the scenario's cycle 0. A recording made on a
// panel that had been running carries one, so that it replays what was on screen: the gauges
// keep state inside their modules (drift, latches, timers) that no set of values restores.
// Actions of a step are applied just before its cycle's update; its expectations are checked
// just after it. Cycle 0 is the moment after every gauge has been started; cycle N is after
// the N-th update. A step with "within": N passes when its expectations hold at one of its
// cycle and the N cycles after it (each expectation on its own).
// A ramp moves a variable in equal steps from its value at the step's cycle (or "from") to
// "to", reached at the step's cycle plus "cycles".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace bench {

// Bad input: the message names the file, the line and the field.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SetVariable {
    uint32_t token;
    double value;  // in the simulator's unit
};
struct Click {
    std::string gauge;
    int32_t x, y;
    uint32_t flags = 0x20000000;  // the event's mouse flags: a plain left click by default
};
struct WriteNamed {
    std::string name;
    double value;
};
struct WriteShared {
    std::string name;
    int32_t value;
};
struct KillGauge {
    std::string gauge;
};
struct ReloadGauge {
    std::string gauge;
};
struct RampVariable {
    uint32_t token;
    std::optional<double> from;  // default: the value when the ramp starts
    double to;
    uint64_t cycles;  // 1 or more
};
using Action = std::variant<SetVariable, Click, WriteNamed, WriteShared, KillGauge, ReloadGauge, RampVariable>;

// A ramp under way: its variable moves from `from` in equal steps, one a cycle, and the last
// step lands exactly on the target.
struct RunningRamp {
    RampVariable ramp;
    double from;
    uint64_t start;  // the cycle it started in

    bool done(uint64_t cycle) const { return cycle - start >= ramp.cycles; }
    double value(uint64_t cycle) const {
        return done(cycle) ? ramp.to : from + (ramp.to - from) * double(cycle - start) / double(ramp.cycles);
    }
};

struct ExpectElement {
    std::string gauge;
    std::string element;
    size_t index;  // depth-first position in the gauge's tree
    int channel = 0;
    std::optional<double> value;
    double tolerance = 1e-9;
    std::optional<bool> visible;
};
struct ExpectKeyEvent {
    uint32_t id;
    std::optional<uint32_t> value;
};
struct ExpectMessage {
    std::string text;  // a part of "caption: text"
};
struct ExpectSound {
    std::string sound;  // the file's stem, e.g. "fireleft"
    bool started;       // true: started (or restarted) in this cycle; false: stopped in it
};
struct ExpectNamed {
    std::string name;
    double value;
    double tolerance = 1e-9;
};
struct ExpectShared {
    std::string name;
    int32_t value;
};
// A box of a picture, in its own pixels from its top-left corner.
struct PictureBox {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool contains(int32_t px, int32_t py) const {
        return px >= x && py >= y && int64_t(px) < int64_t(x) + width && int64_t(py) < int64_t(y) + height;
    }
};
// What the panel looks like: a gauge's picture (by name or placement id) or the whole panel's
// ("panel") matches a reference PNG. A pixel differs when one of its channels (red, green,
// blue, alpha, 0 to 255) is off by more than `tolerance`; the picture matches when at most
// `pixels` pixels differ inside `region` (default: all of it) outside the `ignore` boxes.
struct ExpectPicture {
    static constexpr const char* panel = "panel";
    std::string target;               // a placement id, or "panel"
    std::filesystem::path matches;    // the reference, resolved against the scenario's folder
    std::string given;                // the reference as the scenario names it
    int tolerance = 8;                // per channel: small rounding of blending and fonts
    uint64_t pixels = 0;              // pixels that may differ by more than `tolerance`
    std::optional<PictureBox> region;
    std::vector<PictureBox> ignore;
};
using Expectation =
    std::variant<ExpectElement, ExpectKeyEvent, ExpectMessage, ExpectSound, ExpectNamed, ExpectShared, ExpectPicture>;

struct Scenario;

struct Step {
    uint64_t at = 0;
    int line = 0;
    std::vector<Action> actions;
    std::vector<Expectation> expectations;
    uint64_t within = 0;  // the expectations may hold up to this many cycles later
};

// A warm-up's step: its actions, then perhaps a scenario played from the panel as it stands.
struct WarmUpStep {
    Step step;  // actions only
    std::shared_ptr<const Scenario> play;
};

struct WarmUp {
    uint64_t cycles = 0;            // the scenario's cycle 0 is the warm-up's cycle `cycles`
    std::vector<WarmUpStep> steps;  // in the order of their cycles
};

struct Scenario {
    std::string name;
    std::filesystem::path file;
    std::filesystem::path layout;  // empty when none was given and none was found; `file` when carried inside
    uint64_t cycles = 0;
    std::vector<uint64_t> frames;
    std::vector<Step> steps;  // in the order of their cycles
    std::optional<WarmUp> warm_up;
    // Played after a warm-up: the scenario the warm-up left playing goes on within this one
    // (its later actions and its ramps, not its expectations), as it did on the panel that
    // was recorded.
    bool continues = false;
};

// Element names of each gauge, in depth-first order (the element lists of the gauges' facts).
using ElementNames = std::map<std::string, std::vector<std::string>>;

// The layout file a scenario names, or the nearest panel.json in its folder or above
// (empty when there is none; the scenario itself when it carries its layout). Throws
// InputError when the file cannot be read as JSON.
std::filesystem::path scenario_layout(const std::filesystem::path& file);

// Reads a scenario; `element_names` resolves "gauge.element" names (a layout's placement ids
// among them). Throws InputError.
Scenario read_scenario(const std::filesystem::path& file, const ElementNames& element_names);
Scenario parse_scenario(const std::string& text, const std::filesystem::path& file,
                        const ElementNames& element_names);

}  // namespace bench
