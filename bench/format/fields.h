// Checks shared by the scenario and layout readers, so that every field of every object is
// held to the same rules: a field no reader knows is refused, and a whole number must be
// whole and lie within its field's range (never wrapped or truncated into it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

namespace bench {

// Where a field stands, for messages of the form "file:line: field: what"; with no file (a
// request of the live page) "field: what".
struct Place {
    const std::filesystem::path& file;
    int line;

    [[noreturn]] void fail(const std::string& field, const std::string& what) const;
};

// Refuses a key of `object` that is not among `known` or "note" (a comment for the reader,
// allowed in every object). `prefix` names the object in the
// message ("click." gives "click.speed: unknown field (expected gauge, x or y)").
void only_fields(const nlohmann::json& object, std::initializer_list<const char*> known, const Place& at,
                 const std::string& prefix = "");

// A whole number from `low` to `high`. A number with a fraction (60.9) or outside the range
// (1e10 for a 32-bit field) is refused; 60.0 is taken as 60.
int64_t whole_number(const nlohmann::json& value, int64_t low, int64_t high, const Place& at, const std::string& field);

// A number (JSON numbers are finite: the reader refuses 1e400).
double finite_number(const nlohmann::json& value, const Place& at, const std::string& field);
// A value a simulator variable can hold: a number, or "NaN", "Infinity" or "-Infinity" for
// the values JSON has no numbers for, so that a scenario can feed the gauges every one.
double simulator_value(const nlohmann::json& value, const Place& at, const std::string& field);

// A 32-bit unsigned number given as a number (65820) or as text in decimal or hex ("0x1011C").
uint32_t number_or_hex(const nlohmann::json& value, const Place& at, const std::string& field);

}  // namespace bench
