#include "scenario.h"

// GCC 12 takes moves of the action variants for reads of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "source_lines.h"
#include "tokens.h"

namespace bench {
namespace {

using nlohmann::json;


struct Context {
    const std::filesystem::path& file;
    int line;
    const ElementNames& names;

    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        std::ostringstream message;
        message << file.string() << ":" << line << ": " << field << ": " << what;
        throw InputError(message.str());
    }
};

uint32_t parse_number_or_hex(const json& value, const Context& at, const std::string& field) {
    if (value.is_number_unsigned()) return value.get<uint32_t>();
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

double number(const json& value, const Context& at, const std::string& field) {
    if (!value.is_number()) at.fail(field, "expected a number");
    return value.get<double>();
}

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
    if (value.is_object()) {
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
    const std::string full = expect["element"].is_string() ? expect["element"].get<std::string>() : "";
    const size_t dot = full.find('.');
    if (dot == std::string::npos) at.fail("expect.element", "expected \"gauge.element\"");
    element.gauge = gauge_name(json(full.substr(0, dot)), at, "expect.element");
    element.element = full.substr(dot + 1);
    const auto& names = at.names.at(element.gauge);
    const auto found = std::find(names.begin(), names.end(), element.element);
    if (found == names.end()) at.fail("expect.element", "gauge '" + element.gauge + "' has no element '" + element.element + "'");
    element.index = size_t(found - names.begin());
    if (expect.contains("channel")) element.channel = int(number(expect["channel"], at, "expect.channel"));
    if (element.channel < 0 || element.channel > 2) at.fail("expect.channel", "expected 0, 1 or 2");
    if (expect.contains("value")) element.value = number(expect["value"], at, "expect.value");
    if (expect.contains("tolerance")) element.tolerance = number(expect["tolerance"], at, "expect.tolerance");
    if (expect.contains("visible")) {
        if (!expect["visible"].is_boolean()) at.fail("expect.visible", "expected true or false");
        element.visible = expect["visible"].get<bool>();
    }
    if (!element.value && !element.visible) at.fail("expect", "an element expectation needs \"value\" or \"visible\"");
    return element;
}

Expectation parse_expectation(const json& expect, const Context& at) {
    if (!expect.is_object()) at.fail("expect", "expected an object");
    if (expect.contains("element")) return parse_expect_element(expect, at);
    if (expect.contains("key_event")) {
        ExpectKeyEvent event{parse_number_or_hex(expect["key_event"], at, "expect.key_event"), std::nullopt};
        if (expect.contains("value")) event.value = parse_number_or_hex(expect["value"], at, "expect.value");
        return event;
    }
    if (expect.contains("message")) {
        if (!expect["message"].is_string()) at.fail("expect.message", "expected text");
        return ExpectMessage{expect["message"].get<std::string>()};
    }
    if (expect.contains("sound")) {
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
    if (!object.contains("at") || !object["at"].is_number_unsigned()) at.fail("at", "expected a cycle number (0 or more)");
    step.at = object["at"].get<uint64_t>();
    for (const auto& [key, value] : object.items()) {
        if (key == "at") continue;
        if (key == "set") {
            if (!value.is_object()) at.fail("set", "expected {name or token: value, ...}");
            for (const auto& [name, given] : value.items()) step.actions.push_back(parse_set(name, given, at));
        } else if (key == "click") {
            if (!value.is_object() || !value.contains("gauge")) at.fail("click", "expected {\"gauge\": name, \"x\": n, \"y\": n}");
            const std::string gauge = gauge_name(value["gauge"], at, "click.gauge");
            if (!value.contains("x") || !value.contains("y")) at.fail("click", "needs \"x\" and \"y\"");
            step.actions.push_back(Click{gauge, int32_t(number(value["x"], at, "click.x")), int32_t(number(value["y"], at, "click.y"))});
        } else if (key == "named") {
            if (!value.is_object()) at.fail("named", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items())
                step.actions.push_back(WriteNamed{name, number(given, at, "named." + name)});
        } else if (key == "shared") {
            if (!value.is_object()) at.fail("shared", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items()) {
                if (!given.is_number_integer()) at.fail("shared." + name, "expected a whole number");
                step.actions.push_back(WriteShared{name, given.get<int32_t>()});
            }
        } else if (key == "kill") {
            step.actions.push_back(KillGauge{gauge_name(value, at, "kill")});
        } else if (key == "reload") {
            step.actions.push_back(ReloadGauge{gauge_name(value, at, "reload")});
        } else if (key == "expect") {
            if (value.is_array()) {
                for (const auto& each : value) step.expectations.push_back(parse_expectation(each, at));
            } else {
                step.expectations.push_back(parse_expectation(value, at));
            }
        } else if (key == "note") {
            // A comment for the reader of the scenario.
        } else {
            at.fail(key, "unknown field (expected set, click, named, shared, kill, reload, expect or note)");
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
        message << file.string() << ":" << line_at(text, error.byte > 0 ? error.byte - 1 : 0)
                << ": not valid JSON: " << error.what();
        throw InputError(message.str());
    }
    const Context top{file, 1, names};
    if (!root.is_object()) top.fail("(top)", "expected an object");
    Scenario scenario;
    scenario.file = file;
    scenario.name = root.contains("name") && root["name"].is_string() ? root["name"].get<std::string>() : file.stem().string();
    if (scenario.name.empty() || scenario.name.find('/') != std::string::npos || scenario.name == "." || scenario.name == "..")
        top.fail("name", "expected a plain name (it names the output folder)");
    scenario.layout = file.parent_path() / (root.contains("layout") && root["layout"].is_string()
                                                ? root["layout"].get<std::string>()
                                                : std::string("../panel.json"));
    if (!root.contains("cycles") || !root["cycles"].is_number_unsigned() || root["cycles"].get<uint64_t>() == 0)
        top.fail("cycles", "expected a number of update cycles (1 or more)");
    scenario.cycles = root["cycles"].get<uint64_t>();
    if (root.contains("frames")) {
        if (!root["frames"].is_array()) top.fail("frames", "expected a list of cycles");
        for (const auto& frame : root["frames"]) {
            if (!frame.is_number_unsigned() || frame.get<uint64_t>() > scenario.cycles)
                top.fail("frames", "expected cycles from 0 to " + std::to_string(scenario.cycles));
            scenario.frames.push_back(frame.get<uint64_t>());
        }
    }
    if (!root.contains("steps") || !root["steps"].is_array()) top.fail("steps", "expected a list of steps");
    const std::vector<int> lines = object_lines(text, "steps");
    size_t index = 0;
    for (const auto& object : root["steps"]) {
        const Context at{file, index < lines.size() ? lines[index] : 1, names};
        Step step = parse_step(object, at);
        if (step.at > scenario.cycles) at.fail("at", "cycle " + std::to_string(step.at) + " is after the last cycle");
        scenario.steps.push_back(std::move(step));
        ++index;
    }
    std::stable_sort(scenario.steps.begin(), scenario.steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    return scenario;
}

Scenario read_scenario(const std::filesystem::path& file, const ElementNames& names) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the scenario");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), file, names);
}

}  // namespace bench
