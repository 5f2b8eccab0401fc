/*
 * Parses the property table, a JSON file that ties flight-simulator properties to panel tokens,
 * into a Mapping, and turns property answers into token values. parse_mapping() walks the required
 * read list and the optional constants, decision_height and key_events sections. It hands each
 * entry to a parser along with a Where that names the file and entry, so every rejection throws a
 * MappingError pointing at the exact field. At run time, property_number() turns a property's text
 * into a finite number, and token_value() scales, converts and rounds it into the token's unit.
 */
#include "mapping.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "source_lines.h"
#include "tokens.h"

namespace fly {
namespace {

using nlohmann::json;

// Where holds a reference to the file path, so it must not outlive the path given to
// parse_mapping(); fail() builds "file: entry.field: what", or "file: entry: what" when the field
// is empty.
struct Where {
    const std::filesystem::path& file;
    std::string entry;

    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        throw MappingError(file.string() + ": " + entry + (field.empty() ? "" : "." + field) + ": " + what);
    }
};

// A token by its name ("pitch") or in hex ("0x130"); the name kept for messages.
uint32_t parse_token(const json& value, const Where& at, std::string& name) {
    if (!value.is_string()) at.fail("token", "expected a variable name such as \"pitch\" or a token such as \"0x130\"");
    name = value.get<std::string>();
    // A known variable name wins over the hex form; otherwise only a 0x or 0X prefix followed by
    // hex digits is accepted.
    if (const bench::TokenInfo* info = bench::find_token(name)) return info->token;
    if (name.rfind("0x", 0) == 0 || name.rfind("0X", 0) == 0) {
        char* end = nullptr;
        const unsigned long token = std::strtoul(name.c_str() + 2, &end, 16);
        // The digits must run to the end, be nonzero and fit 32 bits: "0x130" gives 0x130, while
        // "0x", "0x0" and "0x13g" fail.
        if (name.size() > 2 && *end == '\0' && token > 0 && token <= 0xFFFFFFFFul) return uint32_t(token);
    }
    at.fail("token", "unknown variable '" + name + "' (use a known name or a token such as \"0x130\")");
}

const char* token_unit(uint32_t token) {
    const bench::TokenInfo* info = bench::find_token(token);
    // Tokens the catalogue does not know keep their values in the unit "raw".
    return info ? info->unit : "raw";
}

double number(const json& object, const char* key, double fallback, const Where& at) {
    // A missing key yields the caller's default; a key that is present but not a number is an
    // error, not silently defaulted.
    if (!object.contains(key)) return fallback;
    if (!object[key].is_number()) at.fail(key, "expected a number");
    return object[key].get<double>();
}

std::string property_path(const json& object, const Where& at) {
    if (!object.contains("property") || !object["property"].is_string()) at.fail("property", "expected a property path");
    const std::string path = object["property"].get<std::string>();
    // One request line per property: a path is one word of printable characters.
    bool plain = path.size() > 1 && path[0] == '/';
    for (const unsigned char c : path) plain = plain && c > ' ' && c < 0x7F;
    if (!plain) at.fail("property", "'" + path + "' is not a property path such as /orientation/pitch-deg");
    return path;
}

Reading parse_reading(const json& object, const Where& at) {
    if (!object.is_object()) at.fail("", "expected {\"property\": path, \"token\": name, ...}");
    Reading reading;
    reading.property = property_path(object, at);
    // A missing token passes a null JSON value, so parse_token() reports its usual message.
    reading.token = parse_token(object.contains("token") ? object["token"] : json(), at, reading.token_name);
    reading.unit = token_unit(reading.token);
    if (object.contains("unit")) {
        if (!object["unit"].is_string()) at.fail("unit", "expected a unit such as \"ft\"");
        reading.unit = object["unit"].get<std::string>();
    }
    // Converting 1.0 only tests that a conversion exists between the two units; the result is
    // discarded.
    if (!bench::convert(1.0, reading.unit, token_unit(reading.token)))
        at.fail("unit", "'" + reading.token_name + "' is kept in '" + token_unit(reading.token) + "'; '" + reading.unit +
                            "' cannot be converted to it");
    reading.scale = number(object, "scale", 1.0, at);
    reading.fallback = number(object, "default", 0.0, at);
    // Together with the lines above, the defaults are scale 1, fallback 0 and resolution 0.001,
    // i.e. thousandths of the token's unit.
    reading.resolution = number(object, "resolution", 0.001, at);
    // The negated test rejects zero and negative resolutions, which token_value() would divide by.
    if (!(reading.resolution > 0)) at.fail("resolution", "expected a number above 0");
    return reading;
}

KeyEventRoute parse_route(const json& object, const Where& at) {
    if (!object.is_object() || !object.contains("id") || !object["id"].is_string())
        at.fail("id", "expected {\"id\": \"0x1011C\", \"property\": path, ...}");
    KeyEventRoute route;
    const std::string id = object["id"].get<std::string>();
    char* end = nullptr;
    // Base 0 lets the id be written in decimal, in hex with 0x, or in octal with a leading 0.
    const unsigned long parsed = std::strtoul(id.c_str(), &end, 0);
    if (id.empty() || *end != '\0' || parsed > 0xFFFFFFFFul) at.fail("id", "'" + id + "' is not a key event such as \"0x1011C\"");
    route.id = uint32_t(parsed);
    // A route without a property is kept, but Flight::start() marks it absent and never sends it.
    if (object.contains("property")) route.property = property_path(object, at);
    route.scale = number(object, "scale", 1.0, at);
    if (object.contains("value")) {
        const json& value = object["value"];
        if (value.is_string()) route.value = value.get<std::string>();
        else if (value.is_number() || value.is_boolean()) route.value = value.dump();
        else at.fail("value", "expected a number, true/false or text");
        // The value must be nonempty and free of line breaks, since it travels on the property's
        // one request line.
        if (route.value->empty() || route.value->find_first_of("\r\n") != std::string::npos)
            at.fail("value", "expected one word");
    }
    return route;
}

}  // namespace

const KeyEventRoute* Mapping::route(uint32_t id) const {
    // Returns the first route with the id; later routes for the same id are not reached here.
    for (const KeyEventRoute& route : key_events)
        if (route.id == id) return &route;
    return nullptr;
}

Mapping parse_mapping(const std::string& text, const std::filesystem::path& file) {
    bench::JsonFault fault;
    const json root = bench::parse_json(text, fault);
    // A syntax fault carries its own location, so it is reported through fault.message() and not
    // through Where.
    if (!fault.what.empty()) throw MappingError(fault.message(file));
    const Where top{file, "(top)"};
    if (!root.is_object()) top.fail("", "expected an object");
    Mapping mapping;
    mapping.file = file;
    if (!root.contains("read") || !root["read"].is_array()) top.fail("read", "expected a list of readings");
    // Each entry's Where names its index, e.g. read[2].unit, so an error points at the exact
    // reading.
    for (size_t i = 0; i < root["read"].size(); ++i)
        mapping.readings.push_back(parse_reading(root["read"][i], {file, "read[" + std::to_string(i) + "]"}));
    if (root.contains("constants")) {
        if (!root["constants"].is_object()) top.fail("constants", "expected {variable: value, ...}");
        for (const auto& [name, value] : root["constants"].items()) {
            const Where at{file, "constants." + name};
            std::string shown;
            // Each key of constants is parsed the same way as a reading's token, so both names and
            // hex work; the shown name is not used.
            const uint32_t token = parse_token(json(name), at, shown);
            if (!value.is_number()) at.fail("", "expected a number");
            mapping.constants.push_back({token, value.get<double>()});
        }
    }
    if (root.contains("decision_height")) {
        const json& object = root["decision_height"];
        const Where at{file, "decision_height"};
        if (!object.is_object()) at.fail("", "expected {\"named\": \"ADI_DH\", \"feet\": 200, ...}");
        DecisionHeight rule;
        if (object.contains("named")) {
            if (!object["named"].is_string() || object["named"].get<std::string>().empty()) at.fail("named", "expected a name");
            rule.named = object["named"].get<std::string>();
        }
        // Missing fields keep DecisionHeight's own defaults, and so does a missing named.
        rule.feet = number(object, "feet", rule.feet, at);
        rule.below = number(object, "below", rule.below, at);
        rule.above = number(object, "above", rule.above, at);
        mapping.decision_height = rule;
    }
    if (root.contains("key_events")) {
        if (!root["key_events"].is_array()) top.fail("key_events", "expected a list of routes");
        for (size_t i = 0; i < root["key_events"].size(); ++i)
            mapping.key_events.push_back(parse_route(root["key_events"][i], {file, "key_events[" + std::to_string(i) + "]"}));
    }
    return mapping;
}

Mapping read_mapping(const std::filesystem::path& file) {
    // Binary mode reads the bytes unchanged, so the JSON parser sees the file exactly as stored.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw MappingError(file.string() + ": cannot read the property table");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_mapping(text.str(), file);
}

std::filesystem::path table_for(const std::filesystem::path& layout, const std::filesystem::path& given) {
    if (!given.empty()) return given;
    // Without an explicit table, one is looked for beside the layout: panels/p.json gives
    // panels/p.fly.json.
    return layout.parent_path() / (layout.stem().string() + ".fly.json");
}

std::optional<double> property_number(const std::string& text) {
    // Boolean properties answer true or false, which become 1 and 0.
    if (text == "true") return 1.0;
    if (text == "false") return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: empty text, trailing characters as in 12abc, and infinities
    // or NaN all give nullopt.
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

double token_value(const Reading& reading, double property_value) {
    // A failed unit conversion yields 0 rather than an error; parse_reading() has already checked
    // that the units convert.
    const double converted = bench::convert(property_value * reading.scale, reading.unit, token_unit(reading.token)).value_or(0.0);
    // Dividing by a whole number of steps per unit gives the nearest double to the rounded
    // decimal (125.1, not 125.10000000000001), which keeps recordings short and readable.
    const double steps = std::round(converted / reading.resolution);
    const double per_unit = 1.0 / reading.resolution;
    // The division form is used when 1/resolution is whole within a relative 1e-9: resolution 0.1
    // gives per_unit 10, 125.14 rounds to 1251 steps, and 1251/10 is 125.1. A resolution of 0.3
    // gives 3.33 per unit, so it multiplies instead: 125.14 gives 417 steps, which is about 125.1.
    if (std::fabs(per_unit - std::round(per_unit)) < 1e-9 * per_unit) return steps / std::round(per_unit);
    return steps * reading.resolution;
}

}  // namespace fly
