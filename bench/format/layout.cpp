/*
 * Reads a panel layout's JSON into a Layout, from its own file (read_layout) or from inside a
 * scenario (scenario_panel), and provides the base64 coding for a background embedded in the
 * layout. parse_layout checks the top-level fields first, then each gauge in order. Messages carry
 * the line of the offending entry, found with line_at and object_lines in the source text.
 * scenario_panel uses an inline "layout" object if there is one, and otherwise the layout file
 * that scenario_layout finds.
 */
#include "layout.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fields.h"
#include "run_limits.h"
#include "scenario.h"
#include "source_lines.h"

namespace bench {

namespace {

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `source`: the text the layout was read from, for its lines ("" for one inside a scenario).
Layout parse_layout(const nlohmann::json& root, const std::string& source, const std::filesystem::path& file) {
    // Unlike Place::fail, this always writes the file:line prefix, even for a layout inside a
    // scenario.
    auto fail_at = [&](int line, const std::string& field, const std::string& what) {
        throw InputError(file.string() + ":" + std::to_string(line) + ": " + field + ": " + what);
    };
    auto fail = [&](const std::string& field, const std::string& what, size_t offset = 0) {
        fail_at(line_at(source, offset), field, what);
    };
    Layout layout;
    layout.file = file;
    const Place top{file, 1};
    if (!root.is_object()) fail("(layout)", "expected an object");
    only_fields(root, {"width", "height", "background", "background_png", "gauges"}, top);
    // Both sizes are required, each a whole number from 1 to max_panel_side.
    for (auto [size, target] : {std::pair{"width", &layout.width}, {"height", &layout.height}}) {
        if (!root.contains(size)) fail(size, "expected a size in pixels");
        *target = int(whole_number(root[size], 1, max_panel_side, top, size));
    }
    if (root.contains("background")) {
        const nlohmann::json& background = root["background"];
        if (!background.is_string() || background.get<std::string>().empty())
            fail("background", "expected the file name of a PNG picture, relative to the layout", source.find("\"background\""));
        // The name is taken relative to the layout's own folder, not the working directory.
        layout.background = file.parent_path() / background.get<std::string>();
        if (!std::filesystem::is_regular_file(layout.background))
            fail("background", "'" + background.get<std::string>() + "': no such file beside the layout",
                 source.find("\"background\""));
    }
    if (root.contains("background_png")) {
        const auto png = root["background_png"].is_string() ? base64_decode(root["background_png"].get<std::string>())
                                                            : std::nullopt;
        // A value that is not a string, is not valid base64, or decodes to nothing is refused
        // before the "both given" check below.
        if (!png || png->empty()) fail("background_png", "expected a PNG picture in base64");
        if (root.contains("background")) fail("background_png", "give \"background\" or \"background_png\", not both");
        layout.background_png = *png;
    }
    if (!root.contains("gauges") || !root["gauges"].is_array()) fail("gauges", "expected a list of gauges");
    // The count is checked before any gauge is read, so an oversized list is refused as a whole.
    if (root["gauges"].size() > max_placements)
        fail("gauges", "holds " + std::to_string(root["gauges"].size()) + " gauges; a layout places at most " +
                           std::to_string(max_placements),
             source.find("\"gauges\""));
    const std::vector<int> lines = object_lines(source, "gauges");
    size_t index = 0;
    for (const auto& gauge : root["gauges"]) {
        const int line = index < lines.size() ? lines[index] : 1;
        const Place at{file, line};
        const std::string field = "gauges[" + std::to_string(index++) + "]";
        if (!gauge.is_object() || !gauge.contains("name") || !gauge["name"].is_string())
            fail_at(line, field + ".name", "expected a gauge name");
        only_fields(gauge, {"name", "x", "y", "id"}, at, field + ".");
        // A module's own name, never a path: a layout (someone else's reproducer) loads only
        // what the modules folder holds.
        const std::string& name = gauge["name"].get_ref<const std::string&>();
        // At most 64 characters from the listed set, so a name like "../x" is refused for its dots
        // and slash. The echo in the message is cut to 80 characters.
        if (name.empty() || name.size() > 64 || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos)
            fail_at(line, field + ".name", "'" + name.substr(0, 80) + "' is not a gauge name (letters, digits, _ and -, such as \"traffic\")");
        // The id defaults to the name, so placing the same gauge twice needs an "id" on at least
        // one of the placements; x and y are filled in below.
        PlacedGauge placed{gauge["name"].get<std::string>(), 0, 0, gauge["name"].get<std::string>(), line};
        if (gauge.contains("id")) {
            if (!gauge["id"].is_string() || gauge["id"].get<std::string>().empty() ||
                gauge["id"].get<std::string>().find('.') != std::string::npos)
                fail_at(line, field + ".id", "expected a name without dots, such as \"adi_captain\"");
            placed.id = gauge["id"].get<std::string>();
        }
        // Default ids count too: a gauge named "adi" clashes with another placement whose id is
        // "adi".
        for (const PlacedGauge& earlier : layout.gauges)
            if (earlier.id == placed.id)
                fail_at(line, field + ".id", "'" + placed.id + "' is placed twice; give each placement its own \"id\"");
        // Both coordinates are required, each from -max_placement to max_placement.
        for (auto [key, target] : {std::pair{"x", &placed.x}, {"y", &placed.y}}) {
            if (!gauge.contains(key)) fail_at(line, field + "." + key, "expected a whole number");
            *target = int(whole_number(gauge[key], -max_placement, max_placement, at, field + "." + key));
        }
        layout.gauges.push_back(placed);
    }
    return layout;
}

}  // namespace

Layout read_layout(const std::filesystem::path& file) {
    // Opened in binary so the text keeps every byte, keeping offsets and lines in step with the
    // file.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the panel layout");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    JsonFault fault;
    const nlohmann::json root = parse_json(source, fault);
    // parse_json reports failure through fault.what rather than by throwing.
    if (!fault.what.empty()) throw InputError(fault.message(file));
    return parse_layout(root, source, file);
}

Layout scenario_panel(const std::filesystem::path& scenario_file) {
    std::ifstream in(scenario_file, std::ios::binary);
    if (!in) throw InputError(scenario_file.string() + ": cannot read the scenario");
    std::ostringstream text;
    text << in.rdbuf();
    JsonFault fault;
    const nlohmann::json root = parse_json(text.str(), fault);
    if (!fault.what.empty()) throw InputError(fault.message(scenario_file));
    // Only an object counts as inline; any other "layout" value, such as a path string, is left to
    // scenario_layout.
    if (root.is_object() && root.contains("layout") && root["layout"].is_object())
        return parse_layout(root["layout"], "", scenario_file);
    const std::filesystem::path file = scenario_layout(scenario_file);
    if (file.empty())
        throw InputError(scenario_file.string() + ": no panel.json beside the scenario or in a folder above it; give "
                         "\"layout\": \"path/to/panel.json\" (relative to the scenario)");
    return read_layout(file);
}

std::string base64_encode(const std::string& bytes) {
    std::string text;
    // Every started group of 3 bytes makes 4 digits: 5 bytes reserve (7 / 3) * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= uint8_t(bytes[i + 2]);
        const size_t present = std::min<size_t>(3, bytes.size() - i);  // n bytes make n + 1 digits
        // Shifts of 18, 12, 6 and 0 take the sextets from the top down. With 2 bytes present,
        // digits 0 to 2 come from the group and digit 3 is '='.
        for (size_t k = 0; k < 4; ++k) text += k <= present ? base64_digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> base64_decode(const std::string& text) {
    // Only padded input is taken: a length of 6 is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + size_t(k)];
            // c is tested first because strchr finds the terminating NUL for '\0', which would
            // make a NUL in the text count as a digit.
            const char* digit = c ? std::strchr(base64_digits, c) : nullptr;
            // '=' is allowed only in the last group, in its third or fourth place; anywhere else
            // it has no digit and is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                // The shift keeps the group 24 bits wide, so the byte extraction below works the
                // same with or without padding.
                group <<= 6;
                continue;
            }
            // A real digit after '=' is refused, so a '=' in third place must be followed by
            // another '='.
            if (!digit || padding) return std::nullopt;
            group = group << 6 | uint32_t(digit - base64_digits);
        }
        bytes += char(group >> 16);
        // One '=' yields 2 bytes from the group, two yield 1, none yield 3.
        if (padding < 2) bytes += char(group >> 8 & 0xFF);
        if (padding < 1) bytes += char(group & 0xFF);
    }
    return bytes;
}

}  // namespace bench
