/*
 * Turns scenario JSON into Scenario values, checking every field against the gauges' variables,
 * element names, named and shared variables, sounds and the run limits, and naming the file, line
 * and field of a fault. read_scenario and parse_scenario enter through parse_scenario_json, which
 * reads the top level, the warm-up and each step; parse_step hands each key of a step to a parser
 * for one action or expectation kind. A warm-up step may carry a whole scenario, parsed by a
 * nested call that accepts no warm-up of its own, so plays nest one level deep. scenario_layout
 * resolves only the layout, the same three ways, and needs no element names. Steps come out stably
 * sorted by cycle.
 */
#include "scenario.h"

#include <limits>

// GCC 12 takes moves of the action variants for reads of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fields.h"
#include "reference.h"
#include "run_limits.h"
#include "source_lines.h"
#include "tokens.h"

namespace bench {
namespace {

using nlohmann::json;


// Where a step stands, and the gauges' element names for "gauge.element".
struct Context : Place {
    // A reference: the map given to parse_scenario must outlive every Context, and each Context
    // lives only while the scenario is parsed.
    const ElementNames& names;
};

// A variable by name or by its token in hex with 0x; only the variables the gauges read.
const TokenInfo* variable(const std::string& key, const Context& at, const std::string& field) {
    // Both spellings reach lookup_token, so a name and its hex token give the same TokenInfo; a
    // miss fails on the caller's field, the set's or ramp's key.
    const TokenInfo* info = lookup_token(key);
    if (!info)
        at.fail(field, "no gauge reads '" + key + "' (give a name such as \"heading\" or a token in hex such as \"0x51\"; "
                       "panelbench info GAUGE lists them)");
    return info;
}

RampVariable parse_ramp(const std::string& key, const json& value, const Context& at) {
    // Fields are named after the key, e.g. "ramp.heading.cycles", so a fault points at one
    // variable of a ramp object that holds several.
    const std::string field = "ramp." + key;
    const TokenInfo* info = variable(key, at, field);
    if (!value.is_object() || !value.contains("to") || !value.contains("cycles"))
        at.fail(field, "expected {\"to\": number, \"cycles\": n} (and \"from\" if it should not start where it is)");
    only_fields(value, {"to", "from", "cycles"}, at, field + ".");
    // The cycle count is filled in below; "to" is read first, so a bad target is reported before a
    // bad start or count.
    RampVariable ramp{info->token, std::nullopt, simulator_value(value["to"], at, field + ".to"), 0};
    if (value.contains("from")) ramp.from = simulator_value(value["from"], at, field + ".from");
    // At least 1 cycle, which keeps RunningRamp::value from dividing by zero: from 0 to 90 over 20
    // cycles, five cycles in the value is 0 + 90 × 5 / 20 = 22.5.
    ramp.cycles = uint64_t(whole_number(value["cycles"], 1, max_cycles, at, field + ".cycles"));
    return ramp;
}

std::string named_name(const std::string& name, const Context& at, const std::string& field) {
    if (!known_named(name)) at.fail(field, "no gauge uses a named variable '" + name + "' (known: " + named_list() + ")");
    return name;
}

// An unsigned named variable (FD_XBAR) takes whole numbers from 0 only, and no more than the
// host's 32-bit storage keeps exactly: anything else would reach the gauge as another number.
double named_value(const std::string& name, const json& given, const Context& at) {
    // The unsigned case is bounded to 0..unsigned_named_max as a whole number; other named
    // variables take any finite number, fractions included.
    if (unsigned_named(name)) return double(whole_number(given, 0, unsigned_named_max, at, "named." + name));
    return finite_number(given, at, "named." + name);
}

std::string shared_name(const std::string& name, const Context& at, const std::string& field) {
    if (!known_shared(name)) at.fail(field, "no gauge reads a shared memory '" + name + "' (known: " + shared_list() + ")");
    return name;
}

SetVariable parse_set(const std::string& key, const json& value, const Context& at) {
    const std::string field = "set." + key;
    const TokenInfo* info = variable(key, at, field);
    const uint32_t token = info->token;
    // The object form gives a value in a stated unit; convert turns it into the variable's own
    // unit (info->unit), and a pair it cannot convert fails on ".unit".
    if (value.is_object()) {
        only_fields(value, {"value", "unit"}, at, field + ".");
        // only_fields runs first, so a stray key is reported before a missing "value" or "unit".
        if (!value.contains("value") || !value.contains("unit") || !value["unit"].is_string())
            at.fail(field, "expected {\"value\": number, \"unit\": text}");
        const double given = simulator_value(value["value"], at, field + ".value");
        const std::string unit = value["unit"].get<std::string>();
        const std::string target = info->unit;
        const std::optional<double> converted = convert(given, unit, target);
        if (!converted) at.fail(field + ".unit", "cannot give a value kept in '" + target + "' in '" + unit + "'");
        return {token, *converted};
    }
    // A bare number is taken as already in the simulator's unit and stored unconverted.
    return {token, simulator_value(value, at, field)};
}

std::string gauge_name(const json& value, const Context& at, const std::string& field) {
    if (!value.is_string()) at.fail(field, "expected a gauge name");
    const std::string name = value.get<std::string>();
    // The map's keys include placement ids, so either a gauge name or an id passes; the name
    // returned is the text as given.
    if (!at.names.count(name)) at.fail(field, "unknown gauge '" + name + "'");
    return name;
}

ExpectElement parse_expect_element(const json& expect, const Context& at) {
    ExpectElement element;
    // A non-string "element" becomes empty text, which has no dot and so fails with the same
    // message as a missing dot.
    const std::string full = expect["element"].is_string() ? expect["element"].get<std::string>() : "";
    const size_t dot = full.find('.');
    if (dot == std::string::npos) at.fail("expect.element", "expected \"gauge.element\"");
    // Split at the first dot: "adimain.att_flag" gives gauge "adimain" and element "att_flag"; any
    // later dots stay in the element name.
    element.gauge = gauge_name(json(full.substr(0, dot)), at, "expect.element");
    element.element = full.substr(dot + 1);
    const auto& names = at.names.at(element.gauge);
    // The index is the element's position in the depth-first list; std::find takes the first
    // match, so a name listed twice resolves to its first position.
    const auto found = std::find(names.begin(), names.end(), element.element);
    if (found == names.end()) at.fail("expect.element", "gauge '" + element.gauge + "' has no element '" + element.element + "'");
    element.index = size_t(found - names.begin());
    // Channel is 0, 1 or 2; an absent tolerance keeps the struct's 1e-9.
    if (expect.contains("channel")) element.channel = int(whole_number(expect["channel"], 0, 2, at, "expect.channel"));
    if (expect.contains("value")) element.value = finite_number(expect["value"], at, "expect.value");
    if (expect.contains("tolerance")) element.tolerance = finite_number(expect["tolerance"], at, "expect.tolerance");
    if (expect.contains("visible")) {
        if (!expect["visible"].is_boolean()) at.fail("expect.visible", "expected true or false");
        element.visible = expect["visible"].get<bool>();
    }
    // Channel and tolerance alone give nothing to compare, so one of the two checks is required.
    if (!element.value && !element.visible) at.fail("expect", "an element expectation needs \"value\" or \"visible\"");
    return element;
}

PictureBox parse_box(const json& value, const Context& at, const std::string& field) {
    if (!value.is_object() || !value.contains("x") || !value.contains("y") || !value.contains("width") ||
        !value.contains("height"))
        at.fail(field, "expected {\"x\": n, \"y\": n, \"width\": n, \"height\": n}");
    only_fields(value, {"x", "y", "width", "height"}, at, field + ".");
    PictureBox box;
    // Corners run 0..max_panel_side and sides 1..max_panel_side, so a box may reach past the
    // picture, up to 8192 pixels along an axis; PictureBox::contains adds in 64 bits.
    box.x = int32_t(whole_number(value["x"], 0, max_panel_side, at, field + ".x"));
    box.y = int32_t(whole_number(value["y"], 0, max_panel_side, at, field + ".y"));
    box.width = int32_t(whole_number(value["width"], 1, max_panel_side, at, field + ".width"));
    box.height = int32_t(whole_number(value["height"], 1, max_panel_side, at, field + ".height"));
    return box;
}

ExpectPicture parse_expect_picture(const json& expect, const Context& at) {
    // The allowed keys are checked here, as parse_expectation passes picture expectations on
    // without its own only_fields call.
    only_fields(expect, {"picture", "matches", "tolerance", "pixels", "region", "ignore"}, at, "expect.");
    ExpectPicture picture;
    if (!expect["picture"].is_string()) at.fail("expect.picture", "expected a gauge name or \"panel\"");
    picture.target = expect["picture"].get<std::string>();
    // Anything other than "panel" must be a known gauge name or placement id; the target keeps the
    // text as given.
    if (picture.target != ExpectPicture::panel) gauge_name(expect["picture"], at, "expect.picture");
    if (!expect.contains("matches") || !expect["matches"].is_string() || expect["matches"].get<std::string>().empty())
        at.fail("expect.matches", "expected the reference picture, a PNG file relative to the scenario");
    picture.given = expect["matches"].get<std::string>();
    // Both forms are kept: given as written, and matches resolved and normalised, e.g. scenario
    // "scen/a.json" with "../pictures/adi.png" gives "pictures/adi.png".
    picture.matches = (at.file.parent_path() / picture.given).lexically_normal();
    if (expect.contains("tolerance"))
        picture.tolerance = int(whole_number(expect["tolerance"], 0, 255, at, "expect.tolerance"));
    if (expect.contains("pixels"))
        picture.pixels = uint64_t(whole_number(expect["pixels"], 0, int64_t(max_panel_side) * max_panel_side, at, "expect.pixels"));
    if (expect.contains("region")) picture.region = parse_box(expect["region"], at, "expect.region");
    if (expect.contains("ignore")) {
        const json& ignore = expect["ignore"];
        // "ignore" takes one box or a list of boxes; both end up as a list.
        if (ignore.is_array()) {
            for (const json& box : ignore) picture.ignore.push_back(parse_box(box, at, "expect.ignore"));
        } else {
            picture.ignore.push_back(parse_box(ignore, at, "expect.ignore"));
        }
    }
    return picture;
}

Expectation parse_expectation(const json& expect, const Context& at) {
    if (!expect.is_object()) at.fail("expect", "expected an object");
    // The kind is chosen by the first of these keys present, in this order; only_fields then
    // rejects keys of other kinds, so {"element": ..., "message": ...} fails instead of picking
    // one.
    if (expect.contains("element")) {
        only_fields(expect, {"element", "channel", "value", "tolerance", "visible"}, at, "expect.");
        return parse_expect_element(expect, at);
    }
    if (expect.contains("key_event")) {
        only_fields(expect, {"key_event", "value"}, at, "expect.");
        ExpectKeyEvent event{number_or_hex(expect["key_event"], at, "expect.key_event"), std::nullopt};
        if (expect.contains("value")) event.value = number_or_hex(expect["value"], at, "expect.value");
        return event;
    }
    if (expect.contains("message")) {
        only_fields(expect, {"message"}, at, "expect.");
        if (!expect["message"].is_string()) at.fail("expect.message", "expected text");
        return ExpectMessage{expect["message"].get<std::string>()};
    }
    if (expect.contains("sound")) {
        only_fields(expect, {"sound", "started"}, at, "expect.");
        if (!expect["sound"].is_string() || !known_sound(expect["sound"].get<std::string>()))
            at.fail("expect.sound", "expected one of the gauges' sounds: " + sound_list());
        // Without "started" the expectation looks for a start, not a stop.
        bool started = true;
        if (expect.contains("started")) {
            if (!expect["started"].is_boolean()) at.fail("expect.started", "expected true or false");
            started = expect["started"].get<bool>();
        }
        return ExpectSound{expect["sound"].get<std::string>(), started};
    }
    if (expect.contains("named")) {
        only_fields(expect, {"named", "value", "tolerance"}, at, "expect.");
        if (!expect["named"].is_string()) at.fail("expect.named", "expected a named variable such as \"ff1\"");
        // The value 0 is only a placeholder until "value" is found present below.
        ExpectNamed named{named_name(expect["named"].get<std::string>(), at, "expect.named"), 0};
        if (!expect.contains("value")) at.fail("expect", "a named expectation needs \"value\"");
        named.value = finite_number(expect["value"], at, "expect.value");
        if (expect.contains("tolerance")) named.tolerance = finite_number(expect["tolerance"], at, "expect.tolerance");
        return named;
    }
    if (expect.contains("shared")) {
        if (!expect["shared"].is_string()) at.fail("expect.shared", "expected a shared memory name such as \"LIMITSELMAP\"");
        // Here the name is checked before the allowed keys, so an unknown name is reported ahead
        // of a stray key.
        const std::string name = shared_name(expect["shared"].get<std::string>(), at, "expect.shared");
        only_fields(expect, {"shared", "value"}, at, "expect.");
        if (!expect.contains("value")) at.fail("expect.value", "a shared expectation needs a whole \"value\"");
        return ExpectShared{name, int32_t(whole_number(expect["value"], INT32_MIN, INT32_MAX, at, "expect.value"))};
    }
    if (expect.contains("picture")) return parse_expect_picture(expect, at);
    // An object carrying none of the kinds' keys fails here.
    at.fail("expect",
            "expected one of \"element\", \"key_event\", \"message\", \"sound\", \"named\", \"shared\", \"picture\"");
}

// Declared ahead because parse_warm_up, defined above it, parses a warm-up's "play" as a scenario.
Scenario parse_scenario_json(const json& root, const std::string& text, const std::filesystem::path& file,
                             const ElementNames& names, bool nested);

// A warm-up's step acts (and may play a scenario); it expects nothing, as nothing is checked then.
Step parse_step(const json& object, const Context& at, bool warm_up = false) {
    if (!object.is_object()) at.fail("steps", "each step must be an object");
    Step step;
    // The step keeps its Context's line: its object's line for a top-level step, 1 where no line
    // is known.
    step.line = at.line;
    if (warm_up) {
        // A ramp needs a scenario playing: in a warm-up it comes within a play (read by parse_warm_up).
        only_fields(object, {"at", "set", "click", "named", "shared", "kill", "reload", "play"}, at, "warm_up.");
    } else {
        // A plain step may not carry "play", and a warm-up step may not carry "ramp", "expect",
        // "within" or "note".
        only_fields(object, {"at", "set", "ramp", "click", "named", "shared", "kill", "reload", "expect", "within", "note"}, at);
    }
    if (!object.contains("at")) at.fail("at", "expected a cycle number (0 or more)");
    // "at" runs from 0, the moment after all gauges start, to max_cycles; callers then check it
    // against their own cycle count.
    step.at = uint64_t(whole_number(object["at"], 0, max_cycles, at, "at"));
    // nlohmann::json keeps object keys sorted, so actions are appended in alphabetical key order,
    // not as written: with "reload" and "kill" in one step the kill comes first, and within "set"
    // the variables go by name.
    for (const auto& [key, value] : object.items()) {
        if (key == "at") continue;
        if (key == "set") {
            if (!value.is_object()) at.fail("set", "expected {name or token: value, ...}");
            for (const auto& [name, given] : value.items()) step.actions.push_back(parse_set(name, given, at));
        } else if (key == "click") {
            if (!value.is_object() || !value.contains("gauge")) at.fail("click", "expected {\"gauge\": name, \"x\": n, \"y\": n}");
            only_fields(value, {"gauge", "x", "y", "flags"}, at, "click.");
            const std::string gauge = gauge_name(value["gauge"], at, "click.gauge");
            if (!value.contains("x") || !value.contains("y")) at.fail("click", "needs \"x\" and \"y\"");
            // x and y take any 32-bit value, negative included.
            step.actions.push_back(Click{gauge, int32_t(whole_number(value["x"], INT32_MIN, INT32_MAX, at, "click.x")),
                                         int32_t(whole_number(value["y"], INT32_MIN, INT32_MAX, at, "click.y"))});
            // Given flags replace Click's default left-click flags.
            if (value.contains("flags"))
                std::get<Click>(step.actions.back()).flags = uint32_t(whole_number(value["flags"], 0, UINT32_MAX, at, "click.flags"));
        } else if (key == "named") {
            if (!value.is_object()) at.fail("named", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items())
                step.actions.push_back(WriteNamed{named_name(name, at, "named." + name), named_value(name, given, at)});
        } else if (key == "shared") {
            if (!value.is_object()) at.fail("shared", "expected {name: value, ...}");
            for (const auto& [name, given] : value.items()) {
                step.actions.push_back(WriteShared{shared_name(name, at, "shared." + name),
                                                   int32_t(whole_number(given, INT32_MIN, INT32_MAX, at, "shared." + name))});
            }
        } else if (key == "ramp") {
            if (!value.is_object()) at.fail("ramp", "expected {name or token: {\"to\": number, \"cycles\": n}, ...}");
            for (const auto& [name, given] : value.items()) step.actions.push_back(parse_ramp(name, given, at));
        } else if (key == "within") {
            // "within" is read for any step, even one without "expect".
            step.within = uint64_t(whole_number(value, 0, max_cycles, at, "within"));
        } else if (key == "kill") {
            // kill and reload take a bare gauge name, not an object.
            step.actions.push_back(KillGauge{gauge_name(value, at, "kill")});
        } else if (key == "reload") {
            step.actions.push_back(ReloadGauge{gauge_name(value, at, "reload")});
        } else if (key == "expect") {
            // "expect" takes one expectation or a list; all go into the same step.
            if (value.is_array()) {
                for (const auto& each : value) step.expectations.push_back(parse_expectation(each, at));
            } else {
                step.expectations.push_back(parse_expectation(value, at));
            }
        } else if (key == "note" || key == "play") {
            // A comment for the reader of the scenario; a warm-up's play, read above.
        }
    }
    return step;
}

// The nearest panel.json in the scenario's folder or a folder above it; empty when none.
std::filesystem::path nearest_layout(const std::filesystem::path& file) {
    // The walk starts at the scenario's own folder and climbs; the check at the loop's end stops
    // at a root, whose parent is itself. A relative path climbs only its written folders:
    // "scen/a.json" looks at "scen/panel.json" and stops when the parent becomes empty.
    for (std::filesystem::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const std::filesystem::path candidate = dir / "panel.json";
        // A folder that happens to be named panel.json is passed over.
        if (std::filesystem::is_regular_file(candidate)) return candidate;
        if (dir == dir.parent_path()) break;
    }
    return {};
}

WarmUp parse_warm_up(const json& value, const Context& at) {
    if (!value.is_object() || !value.contains("cycles") || !value.contains("steps") || !value["steps"].is_array())
        at.fail("warm_up", "expected {\"cycles\": n, \"steps\": [...]}");
    only_fields(value, {"cycles", "steps"}, at, "warm_up.");
    WarmUp warm_up;
    // A warm-up may have 0 cycles; then each of its steps must be at cycle 0.
    warm_up.cycles = uint64_t(whole_number(value["cycles"], 0, max_cycles, at, "warm_up.cycles"));
    for (const auto& object : value["steps"]) {
        WarmUpStep step{parse_step(object, at, true), nullptr};
        // A step at the warm-up's last cycle is allowed; its actions become those of the
        // scenario's cycle 0.
        if (step.step.at > warm_up.cycles)
            at.fail("warm_up.at", "cycle " + std::to_string(step.step.at) + " is after the warm-up's last cycle");
        // Only a warm-up step's "play" is read here; parse_step skips it.
        if (object.contains("play")) {
            if (!object["play"].is_object()) at.fail("warm_up.play", "expected a scenario object");
            // Its faults are named at the warm-up's line, which is where it stands.
            step.play = std::make_shared<const Scenario>(parse_scenario_json(object["play"], "", at.file, at.names, true));
        }
        warm_up.steps.push_back(std::move(step));
    }
    // stable_sort keeps steps of one cycle in the order written, so their actions apply in file
    // order.
    std::stable_sort(warm_up.steps.begin(), warm_up.steps.end(),
                     [](const WarmUpStep& a, const WarmUpStep& b) { return a.step.at < b.step.at; });
    return warm_up;
}

Scenario parse_scenario_json(const json& root, const std::string& text, const std::filesystem::path& file,
                             const ElementNames& names, bool nested) {
    const Context top{{file, 1}, names};
    if (!root.is_object()) top.fail("(top)", "expected an object");
    // A nested scenario accepts no "warm_up", so plays cannot nest further, and its fields are
    // named under "warm_up.play.".
    if (nested) only_fields(root, {"name", "layout", "cycles", "frames", "steps"}, top, "warm_up.play.");
    else only_fields(root, {"name", "layout", "cycles", "frames", "steps", "warm_up"}, top);
    if (root.contains("name") && !root["name"].is_string()) top.fail("name", "expected text");
    if (root.contains("layout") && !root["layout"].is_string() && !root["layout"].is_object())
        top.fail("layout", "expected the layout file, relative to the scenario, or the layout itself");
    Scenario scenario;
    scenario.file = file;
    // The default name is the file's stem: "scen/demo.json" is named "demo". The name becomes a
    // folder name, hence the check that follows.
    scenario.name = root.contains("name") ? root["name"].get<std::string>() : file.stem().string();
    if (scenario.name.empty() || scenario.name.find('/') != std::string::npos || scenario.name == "." || scenario.name == "..")
        top.fail("name", "expected a plain name (it names the output folder)");
    if (root.contains("layout")) {
        // A layout carried inside stands in the scenario's own file.
        scenario.layout = root["layout"].is_object() ? file : file.parent_path() / root["layout"].get<std::string>();
    } else {
        scenario.layout = nearest_layout(file);
    }
    if (!root.contains("cycles")) top.fail("cycles", "expected a number of update cycles (1 or more)");
    scenario.cycles = uint64_t(whole_number(root["cycles"], 1, max_cycles, top, "cycles"));
    if (root.contains("frames")) {
        if (!root["frames"].is_array()) top.fail("frames", "expected a list of cycles");
        // The count is checked before any entry is read, so an oversized list fails at once.
        if (root["frames"].size() > max_frames)
            top.fail("frames", "at most " + std::to_string(max_frames) + " pictures, not " +
                                   std::to_string(root["frames"].size()));
        for (const auto& frame : root["frames"])
            scenario.frames.push_back(uint64_t(whole_number(frame, 0, int64_t(scenario.cycles), top, "frames")));
    }
    if (!root.contains("steps") || !root["steps"].is_array()) top.fail("steps", "expected a list of steps");
    if (root.contains("warm_up")) {
        // The warm-up's line is where the text first spells "warm_up" in quotes, or 1 when the
        // text has none, as with a nested scenario's empty text.
        const size_t where = text.find("\"warm_up\"");
        scenario.warm_up = parse_warm_up(root["warm_up"], {{file, where == std::string::npos ? 1 : line_at(text, where)}, names});
    }
    const std::vector<int> lines = nested ? std::vector<int>{} : object_lines(text, "steps");
    size_t index = 0;
    for (const auto& object : root["steps"]) {
        const Context at{{file, index < lines.size() ? lines[index] : 1}, names};
        Step step = parse_step(object, at);
        // A step may stand at the last cycle itself, but not after it.
        if (step.at > scenario.cycles) at.fail("at", "cycle " + std::to_string(step.at) + " is after the last cycle");
        scenario.steps.push_back(std::move(step));
        ++index;
    }
    // stable_sort keeps steps of one cycle in file order, as with the warm-up.
    std::stable_sort(scenario.steps.begin(), scenario.steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    return scenario;
}

}  // namespace

Scenario parse_scenario(const std::string& text, const std::filesystem::path& file, const ElementNames& names) {
    // parse_json reports a problem in fault rather than throwing; an empty what means the text
    // parsed.
    JsonFault fault;
    const json root = parse_json(text, fault);
    if (!fault.what.empty()) throw InputError(fault.message(file));
    // The top-level call: a warm-up is allowed and step lines come from the text.
    return parse_scenario_json(root, text, file, names, false);
}

// Resolves the layout without parsing the rest, so it needs no element names, which themselves
// include the layout's placement ids.
std::filesystem::path scenario_layout(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the scenario");
    std::ostringstream text;
    text << in.rdbuf();
    JsonFault fault;
    const json root = parse_json(text.str(), fault);
    if (!fault.what.empty()) throw InputError(fault.message(file));
    // Same resolution as parse_scenario_json, except that a "layout" of any other type falls
    // through to the nearest panel.json instead of failing.
    if (root.is_object() && root.contains("layout") && root["layout"].is_string())
        return file.parent_path() / root["layout"].get<std::string>();
    if (root.is_object() && root.contains("layout") && root["layout"].is_object()) return file;
    return nearest_layout(file);
}

Scenario read_scenario(const std::filesystem::path& file, const ElementNames& names) {
    // Binary mode reads the bytes unchanged, so line ends reach parse_json as they stand in the
    // file and line numbers count as there.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the scenario");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), file, names);
}

}  // namespace bench
