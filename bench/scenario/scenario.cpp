/*
 * Reads a scenario's JSON into a Scenario: the top-level fields, then each step's cycle, actions
 * and expectations. A Context carries the file, the step's line and each gauge's element names, so
 * every rejection names where it happened and which field. Step lines are found in the raw text by
 * object_lines, because the parsed JSON keeps no positions. Steps are finally ordered by cycle,
 * with steps at the same cycle kept in the order written.
 */
#include "scenario.h"

// GCC 12 takes moves of the action variants for reads of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fields.h"
#include "run_limits.h"
#include "source_lines.h"
#include "tokens.h"

namespace bench {
namespace {

using nlohmann::json;


// Where a step stands, and the gauges' element names for "gauge.element".
struct Context : Place {
    // Each gauge name's list of element names; an element's position in that list becomes its
    // index.
    const ElementNames& names;
};

// Takes an unsigned JSON number or text. stoul with base 0 reads "0x1011C" as hex, a leading 0 as
// octal and anything else as decimal. All of the text must be used, so "12ab" stops after 2 of 4
// characters and is rejected. Values above 32 bits are rejected too.
uint32_t parse_number_or_hex(const json& value, const Context& at, const std::string& field) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFu) return uint32_t(value.get<uint64_t>());
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        try {
            size_t used = 0;
            const unsigned long number = std::stoul(text, &used, 0);
            if (used == text.size() && number <= 0xFFFFFFFFul) return uint32_t(number);
        } catch (const std::exception&) {
        }
    }
    at.fail(field, "expected a number such as 65820 or \"0x1011C\"");
}

// Whole numbers and fractions are both accepted.
double number(const json& value, const Context& at, const std::string& field) {
    if (!value.is_number()) at.fail(field, "expected a number");
    return value.get<double>();
}

// A key that is a known variable name gives its token and unit. Otherwise it must start with 0x or
// 0X and is read as a raw token. Plain decimal keys are refused, so {"0x41": 3} sets token 0x41 to
// 3.
SetVariable parse_set(const std::string& key, const json& value, const Context& at) {
    const std::string field = "set." + key;
    const TokenInfo* info = find_token(key);
    uint32_t token = 0;
    if (info) {
        token = info->token;
    } else if (key.rfind("0x", 0) == 0 || key.rfind("0X", 0) == 0) {
        token = parse_number_or_hex(json(key), at, field);
    } else {
        at.fail(field, "unknown variable name (use a known name or a token such as \"0x41\")");
    }
    // A {"value", "unit"} object is converted from the given unit to the variable's own unit, or
    // to "raw" for a bare token. A pairing convert cannot do is rejected.
    if (value.is_object()) {
        only_fields(value, {"value", "unit"}, at, field + ".");
        if (!value.contains("value") || !value.contains("unit") || !value["unit"].is_string())
            at.fail(field, "expected {\"value\": number, \"unit\": text}");
        const double given = number(value["value"], at, field + ".value");
        const std::string unit = value["unit"].get<std::string>();
        const std::string target = info ? info->unit : "raw";
        const std::optional<double> converted = convert(given, unit, target);
        if (!converted) at.fail(field + ".unit", "cannot give a value kept in '" + target + "' in '" + unit + "'");
        return {token, *converted};
    }
    return {token, number(value, at, field)};
}

std::string gauge_name(const json& value, const Context& at, const std::string& field) {
    if (!value.is_string()) at.fail(field, "expected a gauge name");
    const std::string name = value.get<std::string>();
    if (!at.names.count(name)) at.fail(field, "unknown gauge '" + name + "'");
    return name;
}

ExpectElement parse_expect_element(const json& expect, const Context& at) {
    ExpectElement element;
    // Split at the first dot, so an element name may itself contain dots; text with no dot, or a
    // non-string value, fails.
    const std::string full = expect["element"].is_string() ? expect["element"].get<std::string>() : "";
    const size_t dot = full.find('.');
    if (dot == std::string::npos) at.fail("expect.element", "expected \"gauge.element\"");
    element.gauge = gauge_name(json(full.substr(0, dot)), at, "expect.element");
    element.element = full.substr(dot + 1);
    const auto& names = at.names.at(element.gauge);
    const auto found = std::find(names.begin(), names.end(), element.element);
    if (found == names.end()) at.fail("expect.element", "gauge '" + element.gauge + "' has no element '" + element.element + "'");
    element.index = size_t(found - names.begin());
    // The channel must be 0, 1 or 2.
    if (expect.contains("channel")) element.channel = int(whole_number(expect["channel"], 0, 2, at, "expect.channel"));
    if (expect.contains("value")) element.value = number(expect["value"], at, "expect.value");
    if (expect.contains("tolerance")) element.tolerance = number(expect["tolerance"], at, "expect.tolerance");
    if (expect.contains("visible")) {
        if (!expect["visible"].is_boolean()) at.fail("expect.visible", "expected true or false");
        element.visible = expect["visible"].get<bool>();
    }
    // A tolerance alone is not enough; there must be something to compare.
    if (!element.value && !element.visible) at.fail("expect", "an element expectation needs \"value\" or \"visible\"");
    return element;
}

// The first of element, key_event, message, sound present decides the kind. A key of another kind
// then fails in only_fields: {"message": ..., "sound": ...} is read as a message and "sound" is
// rejected.
Expectation parse_expectation(const json& expect, const Context& at) {
    if (!expect.is_object()) at.fail("expect", "expected an object");
    if (expect.contains("element")) {
        only_fields(expect, {"element", "channel", "value", "tolerance", "visible"}, at, "expect.");
        return parse_expect_element(expect, at);
    }
    if (expect.contains("key_event")) {
        only_fields(expect, {"key_event", "value"}, at, "expect.");
        ExpectKeyEvent event{parse_number_or_hex(expect["key_event"], at, "expect.key_event"), std::nullopt};
        if (expect.contains("value")) event.value = parse_number_or_hex(expect["value"], at, "expect.value");
        return event;
    }
    if (expect.contains("message")) {
        only_fields(expect, {"message"}, at, "expect.");
        if (!expect["message"].is_string()) at.fail("expect.message", "expected text");
        return ExpectMessage{expect["message"].get<std::string>()};
    }
    if (expect.contains("sound")) {
        only_fields(expect, {"sound", "started"}, at, "expect.");
        if (!expect["sound"].is_string()) at.fail("expect.sound", "expected a sound name such as \"fireleft\"");
        bool started = true;
        if (expect.contains("started")) {
            if (!expect["started"].is_boolean()) at.fail("expect.started", "expected true or false");
            started = expect["started"].get<bool>();
        }
        return ExpectSound{expect["sound"].get<std::string>(), started};
    }
    at.fail("expect", "expected one of \"element\", \"key_event\", \"message\", \"sound\"");
}

Step parse_step(const json& object, const Context& at) {
    if (!object.is_object()) at.fail("steps", "each step must be an object");
    Step step;
    step.line = at.line;
    // The step's fields are checked against the allowed list before any is read.
    only_fields(object, {"at", "set", "click", "named", "shared", "kill", "reload", "expect"}, at);
    if (!object.contains("at")) at.fail("at", "expected a cycle number (0 or more)");
    // Bounded here by the global limit; parse_scenario then checks the step against the scenario's
    // own cycle count.
    step.at = uint64_t(whole_number(object["at"], 0, max_cycles, at, "at"));
    // nlohmann::json keeps object keys sorted, so a step's actions come in key order (click, kill,
    // named, reload, set, shared), not the order written. Names inside "set", "named" and "shared"
    // are also sorted.
    for (const auto& [key, value] : object.items()) {
        if (key == "at") continue;
        if (key == "set") {
            if (!value.is_object()) at.fail("set", "expected {name or token: value, ...}");
            for (const auto& [name, given] : value.items()) step.actions.push_back(parse_set(name, given, at));
        } else if (key == "click") {
            if (!value.is_object() || !value.contains("gauge")) at.fail("click", "expected {\"gauge\": name, \"x\": n, \"y\": n}");
            only_fields(value, {"gauge", "x", "y"}, at, "click.");
            const std::string gauge = gauge_name(value["gauge"], at, "click.gauge");
            if (!value.contains("x") || !value.contains("y")) at.fail("click", "needs \"x\" and \"y\"");
            step.actions.push_back(Click{gauge, int32_t(whole_number(value["x"], INT32_MIN, INT32_MAX, at, "click.x")),
                                         int32_t(whole_number(value["y"], INT32_MIN, INT32_MAX, at, "click.y"))});
        } else if (key == "named") {
            if (!value.is_object()) at.fail("named", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items())
                step.actions.push_back(WriteNamed{name, number(given, at, "named." + name)});
        } else if (key == "shared") {
            if (!value.is_object()) at.fail("shared", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items()) {
                step.actions.push_back(
                    WriteShared{name, int32_t(whole_number(given, INT32_MIN, INT32_MAX, at, "shared." + name))});
            }
        } else if (key == "kill") {
            step.actions.push_back(KillGauge{gauge_name(value, at, "kill")});
        } else if (key == "reload") {
            step.actions.push_back(ReloadGauge{gauge_name(value, at, "reload")});
        } else if (key == "expect") {
            // A single expectation or a list of them.
            if (value.is_array()) {
                for (const auto& each : value) step.expectations.push_back(parse_expectation(each, at));
            } else {
                step.expectations.push_back(parse_expectation(value, at));
            }
        }
    }
    return step;
}

}  // namespace

Scenario parse_scenario(const std::string& text, const std::filesystem::path& file, const ElementNames& names) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        std::ostringstream message;
        // The parse error's byte position is stepped back one to point at the failing character,
        // or 0 when the position is 0.
        message << file.string() << ":" << line_at(text, error.byte > 0 ? error.byte - 1 : 0)
                << ": not valid JSON: " << error.what();
        throw InputError(message.str());
    }
    const Context top{{file, 1}, names};
    if (!root.is_object()) top.fail("(top)", "expected an object");
    only_fields(root, {"name", "layout", "cycles", "frames", "steps"}, top);
    for (const char* text : {"name", "layout"})
        if (root.contains(text) && !root[text].is_string()) top.fail(text, "expected text");
    Scenario scenario;
    scenario.file = file;
    // Without a name the file's stem is used: climb.json gives climb.
    scenario.name = root.contains("name") ? root["name"].get<std::string>() : file.stem().string();
    // The name becomes the output folder, so it must be one non-empty path component and not . or
    // ..
    if (scenario.name.empty() || scenario.name.find('/') != std::string::npos || scenario.name == "." || scenario.name == "..")
        top.fail("name", "expected a plain name (it names the output folder)");
    // The layout path is taken relative to the scenario's own folder; without one, panel.json in
    // the folder above is used.
    scenario.layout =
        file.parent_path() / (root.contains("layout") ? root["layout"].get<std::string>() : std::string("../panel.json"));
    if (!root.contains("cycles")) top.fail("cycles", "expected a number of update cycles (1 or more)");
    scenario.cycles = uint64_t(whole_number(root["cycles"], 1, max_cycles, top, "cycles"));
    if (root.contains("frames")) {
        if (!root["frames"].is_array()) top.fail("frames", "expected a list of cycles");
        if (root["frames"].size() > max_frames)
            top.fail("frames", "at most " + std::to_string(max_frames) + " pictures, not " +
                                   std::to_string(root["frames"].size()));
        // Each frame cycle may be 0 up to the last cycle inclusive; repeats are not checked here.
        for (const auto& frame : root["frames"])
            scenario.frames.push_back(uint64_t(whole_number(frame, 0, int64_t(scenario.cycles), top, "frames")));
    }
    if (!root.contains("steps") || !root["steps"].is_array()) top.fail("steps", "expected a list of steps");
    const std::vector<int> lines = object_lines(text, "steps");
    size_t index = 0;
    for (const auto& object : root["steps"]) {
        const Context at{{file, index < lines.size() ? lines[index] : 1}, names};
        Step step = parse_step(object, at);
        // A step may sit on the last cycle itself, but not after it.
        if (step.at > scenario.cycles) at.fail("at", "cycle " + std::to_string(step.at) + " is after the last cycle");
        scenario.steps.push_back(std::move(step));
        ++index;
    }
    // stable_sort keeps steps at the same cycle in the order written.
    std::stable_sort(scenario.steps.begin(), scenario.steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    return scenario;
}

Scenario read_scenario(const std::filesystem::path& file, const ElementNames& names) {
    // Read in binary so the text is kept byte for byte and the parser's byte positions match
    // line_at.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the scenario");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), file, names);
}

}  // namespace bench
