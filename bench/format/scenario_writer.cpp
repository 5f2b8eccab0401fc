#include "scenario_writer.h"

#include <cmath>
#include <cstdio>

#include "run_limits.h"

namespace bench {
namespace {

using nlohmann::json;

std::string hex_token(uint32_t token) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", token);
    return text;
}

// Adds one action to a step object; a step holds each kind of action once, so a second one of
// the same kind (two clicks) goes into a step of its own at the same cycle.
bool add_action(json& step, const Action& action) {
    auto object_field = [&](const char* key) -> json& {
        if (!step.contains(key)) step[key] = json::object();
        return step[key];
    };
    if (auto* set = std::get_if<SetVariable>(&action)) {
        json& field = object_field("set");
        if (field.contains(hex_token(set->token))) return false;
        field[hex_token(set->token)] = scenario_number(set->value);
    } else if (auto* click = std::get_if<Click>(&action)) {
        if (step.contains("click")) return false;
        step["click"] = {{"gauge", click->gauge}, {"x", click->x}, {"y", click->y}};
        if (click->flags != Click{}.flags) step["click"]["flags"] = click->flags;
    } else if (auto* named = std::get_if<WriteNamed>(&action)) {
        json& field = object_field("named");
        if (field.contains(named->name)) return false;
        field[named->name] = scenario_number(named->value);
    } else if (auto* shared = std::get_if<WriteShared>(&action)) {
        json& field = object_field("shared");
        if (field.contains(shared->name)) return false;
        field[shared->name] = shared->value;
    } else if (auto* kill = std::get_if<KillGauge>(&action)) {
        if (step.contains("kill") || step.contains("reload")) return false;  // kill before reload
        step["kill"] = kill->gauge;
    } else if (auto* reload = std::get_if<ReloadGauge>(&action)) {
        if (step.contains("reload")) return false;
        step["reload"] = reload->gauge;
    } else if (auto* ramp = std::get_if<RampVariable>(&action)) {
        json& field = object_field("ramp");
        if (field.contains(hex_token(ramp->token))) return false;
        json entry = {{"to", scenario_number(ramp->to)}, {"cycles", ramp->cycles}};
        if (ramp->from) entry["from"] = scenario_number(*ramp->from);
        field[hex_token(ramp->token)] = entry;
    }
    return true;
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
    json steps = json::array();
    for (const Step& step : scenario.steps) {
        json current = {{"at", step.at}};
        for (const Action& action : step.actions) {
            if (add_action(current, action)) continue;
            steps.push_back(current);
            current = {{"at", step.at}};
            add_action(current, action);
        }
        if (current.size() > 1) steps.push_back(current);
    }
    return {{"name", scenario.name}, {"layout", layout}, {"cycles", scenario.cycles}, {"steps", steps}};
}

json layout_json(const Layout& layout) {
    json gauges = json::array();
    for (const PlacedGauge& placed : layout.gauges)
        gauges.push_back({{"name", placed.name}, {"id", placed.id}, {"x", placed.x}, {"y", placed.y}});
    return {{"width", layout.width}, {"height", layout.height}, {"gauges", gauges}};
}

}  // namespace bench
