// The simulator variables the gauges read, by name, with the unit each is kept in, and the
// physical units a scenario may give a value in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct TokenInfo {
    const char* name;
    uint32_t token;
    const char* unit;  // the unit the simulator keeps the value in
    const char* meaning;
};

const std::vector<TokenInfo>& known_tokens();
const TokenInfo* find_token(const std::string& name);
const TokenInfo* find_token(uint32_t token);
// A variable as scenarios and the command line give it: a known name ("heading") or a known
// token in hex with 0x ("0x51"). Null for anything else: "51" is neither.
const TokenInfo* lookup_token(const std::string& text);
// The name scenarios give a variable ("power_1"), or its token in hex ("0x1") for one unnamed.
std::string variable_name(uint32_t token);

// Converts `value` from `from` to `to` (units such as "m", "ft", "1/256 m", "fpm",
// "m/s", "1/256 m/s", "deg", "rad", "kt"); nullopt when the two do not measure the same thing.
std::optional<double> convert(double value, const std::string& from, const std::string& to);

}  // namespace bench
