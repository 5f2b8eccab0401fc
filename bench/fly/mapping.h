// The table that ties a flight simulator's properties to the panel's simulator variables
// (see docs/fly.md): which property feeds which token, in which unit and scale, what a token
// holds while its property is absent, and where the panel's key events go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fly {

// Bad table: the message names the file, the entry and the field.
class MappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Reading {
    std::string property;    // e.g. "/orientation/pitch-deg"
    uint32_t token = 0;
    std::string token_name;  // as written in the table
    std::string unit;        // the property's unit once scaled ("raw" when none)
    double scale = 1.0;      // applied to the property's value before the unit conversion
    double fallback = 0.0;   // the token's value while the property is absent
    double resolution = 0.001;  // the value is rounded to this, in the token's unit
};

struct Constant {
    uint32_t token = 0;
    double value = 0.0;
};

// The outside gauge that sets the decision-height light: `below` while the height above
// ground is under `feet`, `above` otherwise.
struct DecisionHeight {
    std::string named = "ADI_DH";
    double feet = 200.0;
    double below = 2.0, above = 0.0;
};

struct KeyEventRoute {
    uint32_t id = 0;
    std::string property;  // empty: the simulator has no counterpart; the event is only logged
    double scale = 1.0;    // property value = event value × scale ...
    std::optional<std::string> value;  // ... unless a fixed value is given
};

struct Mapping {
    std::filesystem::path file;
    std::vector<Reading> readings;
    std::vector<Constant> constants;
    std::optional<DecisionHeight> decision_height;
    std::vector<KeyEventRoute> key_events;

    // The first route of a key event (an event may have several), or null.
    const KeyEventRoute* route(uint32_t id) const;
};

// Reads the table. Throws MappingError.
Mapping read_mapping(const std::filesystem::path& file);
// The table a layout flies with: `given` when there is one, else the file beside the layout
// named after it (panel.json -> panel.fly.json).
std::filesystem::path table_for(const std::filesystem::path& layout, const std::filesystem::path& given = {});
Mapping parse_mapping(const std::string& text, const std::filesystem::path& file);

// A property's text as a number: decimal numbers, and "true"/"false" as 1/0.
std::optional<double> property_number(const std::string& text);

// The token's value from a property's number: scaled, converted from the reading's unit to
// the token's, rounded to the reading's resolution.
double token_value(const Reading& reading, double property_value);

}  // namespace fly
