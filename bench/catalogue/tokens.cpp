/*
 * Holds the table of simulator variables the gauges read and a table of physical units, and
 * resolves names, hex tokens and unit conversions against them. Variables are found by a linear
 * search of known_tokens, either by name (with a small alias list as a fallback) or by token
 * number. lookup_token adds the 0x-hex form that scenarios use, and variable_name goes the other
 * way. convert maps both units to their quantity's base unit through in_base and refuses pairs
 * that measure different quantities.
 */
#include "tokens.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace bench {
namespace {

// A unit converts only to units with the same quantity string; each quantity's base unit has
// in_base 1 (m, m/s, deg, raw).
struct Unit {
    const char* name;
    const char* quantity;
    double in_base;  // one of this unit in the quantity's base unit
};

constexpr double metre_per_foot = 0.3048;
// Some derived factors: fpm is 0.3048/60 = 0.00508 m/s, kt is 1852/3600 ≈ 0.5144 m/s, and rad is
// 180/π ≈ 57.2958 deg. "raw" is a quantity of its own, so it converts only to itself.
constexpr Unit units[] = {
    {"m", "length", 1.0},
    {"ft", "length", metre_per_foot},
    {"1/256 m", "length", 1.0 / 256.0},
    {"m/s", "speed", 1.0},
    {"1/256 m/s", "speed", 1.0 / 256.0},
    {"fpm", "speed", metre_per_foot / 60.0},
    {"kt", "speed", 1852.0 / 3600.0},
    {"deg", "angle", 1.0},
    {"rad", "angle", 180.0 / std::numbers::pi},
    {"raw", "raw", 1.0},
};

// Matching is exact and case-sensitive; an unknown name gives null, which convert turns into
// nullopt.
const Unit* find_unit(const std::string& name) {
    for (const Unit& unit : units)
        if (name == unit.name) return &unit;
    return nullptr;
}

}  // namespace

const std::vector<TokenInfo>& known_tokens() {
    // Built once on the first call. Entries are not kept in token order, so lookups scan the table
    // and take the first match.
    static const std::vector<TokenInfo> tokens = {
        {"takeoff_lamp_source", 0x01, "raw", "carried by the thrust rating panel's T.O. lamp; its value is never used"},
        {"ground_elevation", 0x02, "1/256 m", "ground elevation below the aircraft"},
        {"fire_selector", 0x05, "raw", "fire panel side selector: 0 to 30 left, 31 to 59 right"},
        {"panel_lights", 0x0A, "raw", "panel lights: exactly 1 lights the oil dial"},
        {"localizer_deviation", 0x28, "raw", "localizer deviation, needle units"},
        {"glideslope_deviation", 0x29, "raw", "glideslope deviation, needle units"},
        {"localizer_received", 0x2B, "raw", "localizer pointer shown while not 0"},
        {"glideslope_received", 0x2C, "raw", "glideslope pointer shown while not 0"},
        {"course", 0x2D, "deg", "selected course"},
        {"approach_flags", 0x2E, "raw", "flag bits; 0x80 allows glideslope steering"},
        {"approach_armed", 0x31, "raw", "approach steering allowed while above 0"},
        {"airspeed", 0x3D, "kt", "indicated airspeed"},
        {"vertical_speed", 0x41, "1/256 m/s", "vertical speed"},
        {"inclinometer", 0x45, "raw", "inclinometer ball position, -127 to 127"},
        {"altitude", 0x49, "m", "aircraft altitude"},
        {"fire_window", 0x4A, "raw", "first coordinate of the fire windows"},
        {"pitch", 0x4D, "deg", "pitch angle (flight director)"},
        {"sphere_pitch", 0x4E, "deg", "pitch angle shown by the attitude sphere"},
        {"bank_pointer_angle", 0x4F, "deg", "bank angle of the bank pointer alone; the sphere turns with bank"},
        {"bank", 0x50, "deg", "bank angle"},
        {"heading", 0x51, "deg", "aircraft heading; second coordinate of the fire windows"},
        {"selected_heading", 0x6B, "deg", "selected heading"},
        {"reference_speed", 0x74, "kt", "reference speed of the speed pointer"},
        {"takeoff_gate", 0x7B, "raw", "T.O. and GA rating buttons act while not 0"},
        {"rating_hold", 0x7C, "raw", "while exactly 1 the rating lamps stay lit"},
        {"left_lever", 0x80, "raw", "left power lever, 0 to 16383"},
        {"power_1", 0x87, "raw", "first power source; below 10 with power_2 the attitude director is unpowered"},
        {"left_engine", 0x88, "raw", "left engine value; a left fire needs it above 200"},
        {"right_lever", 0xA3, "raw", "right power lever, 0 to 16383"},
        {"power_2", 0xAA, "raw", "second power source"},
        {"right_engine", 0xAB, "raw", "right engine value; a right fire needs it above 200"},
        {"gear_gate", 0x14B, "raw", "gear gate: positive for green lamps"},
        {"gear_extension", 0x14C, "raw", "gear extension, 0 to 16383"},
        {"warning_source_2", 0x272, "raw", "master warning: lamp lit while below 10"},
        {"fuel_gauge_tank", 0xB1, "raw", "carried by the fuel totalizer's readout; its value is never used"},
        {"fuel_capacity_1", 0x122, "raw", "tank capacity; the fuel totalizer adds five: 0x122 0x124 0x126 0x12A 0x12C"},
        {"fuel_capacity_2", 0x124, "raw", "tank capacity, added with 0x122 0x126 0x12A 0x12C"},
        {"fuel_capacity_3", 0x126, "raw", "tank capacity, added with 0x122 0x124 0x12A 0x12C"},
        {"fuel_capacity_4", 0x12A, "raw", "tank capacity, added with 0x122 0x124 0x126 0x12C"},
        {"fuel_capacity_5", 0x12C, "raw", "tank capacity, added with 0x122 0x124 0x126 0x12A"},
        {"fuel_quantity_1", 0x12F, "raw", "fuel quantity; the totalizer adds 0x12F 0x130 0x131"},
        {"fuel_quantity_2", 0x130, "raw", "fuel quantity, added with 0x12F 0x131"},
        {"fuel_quantity_3", 0x131, "raw", "fuel quantity, added with 0x12F 0x130"},
        {"oil_used", 0x284, "raw", "oil used, 200 per gallon"},
        {"warning_source_1", 0x285, "raw", "master warning: lamp lit while below 10"},
        {"oil_supply", 0x2F1, "raw", "oil supply: 0 reads empty"},
    };
    return tokens;
}

const TokenInfo* find_token(const std::string& name) {
    // Real names are tried first, so an alias never hides a variable's own name.
    for (const TokenInfo& info : known_tokens())
        if (name == info.name) return &info;
    // Other names a variable goes by in scenarios and tables written before it got its own:
    // they are read, never written.
    static const std::pair<const char*, uint32_t> aliases[] = {{"sphere_bank", 0x4F}};
    // An alias resolves through the numeric overload to the record of the variable it stands for:
    // sphere_bank gives bank_pointer_angle.
    for (const auto& [alias, token] : aliases)
        if (name == alias) return find_token(token);
    return nullptr;
}

const TokenInfo* find_token(uint32_t token) {
    for (const TokenInfo& info : known_tokens())
        if (token == info.token) return &info;
    return nullptr;
}

const TokenInfo* lookup_token(const std::string& text) {
    if (const TokenInfo* info = find_token(text)) return info;
    // Needs the 0x or 0X prefix plus at least one more character; "51", "0x" and "x51" give null
    // without any parsing.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return nullptr;
    uint32_t token = 0;
    const char* const end = text.data() + text.size();
    // from_chars accepts no prefix, so parsing starts just after it, in base 16, with either
    // letter case.
    const auto [stop, error] = std::from_chars(text.data() + 2, end, token, 16);
    // Trailing text ("0x51z") or a number too big for uint32 rejects the whole text; a well-formed
    // token that is not listed still gives null from find_token.
    if (error != std::errc() || stop != end) return nullptr;
    return find_token(token);
}

// Known tokens give their name. Others print as uppercase hex after a lowercase 0x, so 0x1011C
// gives "0x1011C"; the 16-byte buffer holds "0x", eight digits and the terminator.
std::string variable_name(uint32_t token) {
    if (const TokenInfo* info = find_token(token)) return info->name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(token));
    return text;
}

std::optional<double> convert(double value, const std::string& from, const std::string& to) {
    const Unit* source = find_unit(from);
    const Unit* target = find_unit(to);
    // Both units must be known and measure the same quantity: "m" to "deg" gives nullopt.
    if (!source || !target || std::string(source->quantity) != target->quantity) return std::nullopt;
    // Converts through the base unit: 1000 ft to m is 1000 × 0.3048 / 1 = 304.8, and 180 deg to
    // rad is 180 × 1 / 57.2958 = π.
    return value * source->in_base / target->in_base;
}

}  // namespace bench
