#include "scenario_writer.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_limits.h"
#include "tokens.h"

namespace bench {
namespace {

using nlohmann::json;

template <class... Kinds>
struct Overloaded : Kinds... {
    using Kinds::operator()...;
};

// A variable as scenarios name it: "heading", or its token in hex for one the catalogue
// does not name.
std::string token_key(uint32_t token) { return variable_name(token); }

// Adds one action to a step object; a step holds each kind of action once, so a second one of
// the same kind (two clicks) goes into a step of its own at the same cycle. One visit over
// every kind: a new kind of action does not compile until it is written here.
bool add_action(json& step, const Action& action) {
    // The reader takes a step's kinds in the order of their keys: a kind joins a step only
    // when no kind already there comes after it, so the actions are applied again in their order.
    auto fits = [&](const char* key) {
        for (const auto& [present, value] : step.items())
            if (present != "at" && present > key) return false;
        return true;
    };
    auto object_field = [&](const char* key) -> json& {
        if (!step.contains(key)) step[key] = json::object();
        return step[key];
    };
    return std::visit(
        Overloaded{
            [&](const SetVariable& set) {
                if (!fits("set")) return false;
                json& field = object_field("set");
                if (field.contains(token_key(set.token))) return false;
                field[token_key(set.token)] = scenario_number(set.value);
                return true;
            },
            [&](const Click& click) {
                if (step.contains("click") || !fits("click")) return false;
                step["click"] = {{"gauge", click.gauge}, {"x", click.x}, {"y", click.y}};
                if (click.flags != Click{}.flags) step["click"]["flags"] = click.flags;
                return true;
            },
            [&](const WriteNamed& named) {
                if (!fits("named")) return false;
                json& field = object_field("named");
                if (field.contains(named.name)) return false;
                field[named.name] = scenario_number(named.value);
                return true;
            },
            [&](const WriteShared& shared) {
                if (!fits("shared")) return false;
                json& field = object_field("shared");
                if (field.contains(shared.name)) return false;
                field[shared.name] = shared.value;
                return true;
            },
            [&](const KillGauge& kill) {
                if (step.contains("kill") || !fits("kill")) return false;
                step["kill"] = kill.gauge;
                return true;
            },
            [&](const ReloadGauge& reload) {
                if (step.contains("reload") || !fits("reload")) return false;
                step["reload"] = reload.gauge;
                return true;
            },
            [&](const RampVariable& ramp) {
                if (!fits("ramp")) return false;
                json& field = object_field("ramp");
                if (field.contains(token_key(ramp.token))) return false;
                json entry = {{"to", scenario_number(ramp.to)}, {"cycles", ramp.cycles}};
                if (ramp.from) entry["from"] = scenario_number(*ramp.from);
                field[token_key(ramp.token)] = entry;
                return true;
            },
        },
        action);
}

// A step as JSON objects added to `written`, each action in its order.
void add_step(json& written, const Step& step) {
    json current = {{"at", step.at}};
    for (const Action& action : step.actions) {
        if (add_action(current, action)) continue;
        written.push_back(current);
        current = {{"at", step.at}};
        add_action(current, action);
    }
    if (current.size() > 1) written.push_back(current);
}

json steps_json(const std::vector<Step>& steps) {
    json written = json::array();
    for (const Step& step : steps) add_step(written, step);
    return written;
}

// A play comes after its step's actions, in a step of its own.
json steps_json(const std::vector<WarmUpStep>& steps, const std::string& layout) {
    json written = json::array();
    for (const WarmUpStep& step : steps) {
        add_step(written, step.step);
        if (!step.play) continue;
        json played = scenario_json(*step.play, layout);
        played.erase("layout");
        written.push_back({{"at", step.step.at}, {"play", played}});
    }
    return written;
}

}  // namespace

json scenario_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

json action_json(const Action& action) {
    json step = json::object();
    add_action(step, action);
    return step;
}

json checkpoint_step(const std::string& recording, uint64_t cycle) {
    char name[32];
    std::snprintf(name, sizeof name, "/panel-c%05llu.png", static_cast<unsigned long long>(cycle));
    return {{"at", cycle}, {"expect", {{"picture", ExpectPicture::panel}, {"matches", recording + name}}}};
}

std::vector<json> checkpoint_steps(const std::string& recording, uint64_t every, uint64_t last) {
    std::vector<json> steps;
    for (uint64_t cycle = every; every && cycle <= last && steps.size() < max_frames; cycle += every)
        steps.push_back(checkpoint_step(recording, cycle));
    return steps;
}

json scenario_json(const Scenario& scenario, const std::string& layout) {
    json written = {{"layout", layout}, {"cycles", scenario.cycles}, {"steps", steps_json(scenario.steps)}};
    // Without a name of its own, a scenario is named after its file.
    if (!scenario.name.empty()) written["name"] = scenario.name;
    if (scenario.warm_up)
        written["warm_up"] = {{"cycles", scenario.warm_up->cycles}, {"steps", steps_json(scenario.warm_up->steps, layout)}};
    return written;
}

json layout_json(const Layout& layout, bool with_background) {
    json gauges = json::array();
    for (const PlacedGauge& placed : layout.gauges)
        gauges.push_back({{"name", placed.name}, {"id", placed.id}, {"x", placed.x}, {"y", placed.y}});
    json written = {{"width", layout.width}, {"height", layout.height}, {"gauges", gauges}};
    if (!with_background) return written;
    std::string png = layout.background_png;
    if (png.empty() && !layout.background.empty()) {
        std::ifstream in(layout.background, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) throw InputError(layout.background.string() + ": cannot read the panel's background");
        png = bytes.str();
    }
    if (!png.empty()) written["background_png"] = base64_encode(png);
    return written;
}

}  // namespace bench
