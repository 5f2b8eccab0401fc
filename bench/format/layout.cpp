#include "layout.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fields.h"
#include "run_limits.h"
#include "scenario.h"
#include "source_lines.h"

namespace bench {

Layout read_layout(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot read the panel layout");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    auto fail_at = [&](int line, const std::string& field, const std::string& what) {
        throw InputError(file.string() + ":" + std::to_string(line) + ": " + field + ": " + what);
    };
    auto fail = [&](const std::string& field, const std::string& what, size_t offset = 0) {
        fail_at(line_at(source, offset), field, what);
    };
    JsonFault fault;
    const nlohmann::json root = parse_json(source, fault);
    if (!fault.what.empty()) throw InputError(fault.message(file));
    Layout layout;
    layout.file = file;
    const Place top{file, 1};
    if (!root.is_object()) fail("(layout)", "expected an object");
    only_fields(root, {"width", "height", "background", "gauges"}, top);
    for (auto [size, target] : {std::pair{"width", &layout.width}, {"height", &layout.height}}) {
        if (!root.contains(size)) fail(size, "expected a size in pixels");
        *target = int(whole_number(root[size], 1, max_panel_side, top, size));
    }
    if (root.contains("background")) {
        const nlohmann::json& background = root["background"];
        if (!background.is_string() || background.get<std::string>().empty())
            fail("background", "expected the file name of a PNG picture, relative to the layout", source.find("\"background\""));
        layout.background = file.parent_path() / background.get<std::string>();
        if (!std::filesystem::is_regular_file(layout.background))
            fail("background", "'" + background.get<std::string>() + "': no such file beside the layout",
                 source.find("\"background\""));
    }
    if (!root.contains("gauges") || !root["gauges"].is_array()) fail("gauges", "expected a list of gauges");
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
        if (name.empty() || name.size() > 64 || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos)
            fail_at(line, field + ".name", "'" + name.substr(0, 80) + "' is not a gauge name (letters, digits, _ and -, such as \"traffic\")");
        PlacedGauge placed{gauge["name"].get<std::string>(), 0, 0, gauge["name"].get<std::string>(), line};
        if (gauge.contains("id")) {
            if (!gauge["id"].is_string() || gauge["id"].get<std::string>().empty() ||
                gauge["id"].get<std::string>().find('.') != std::string::npos)
                fail_at(line, field + ".id", "expected a name without dots, such as \"adi_captain\"");
            placed.id = gauge["id"].get<std::string>();
        }
        for (const PlacedGauge& earlier : layout.gauges)
            if (earlier.id == placed.id)
                fail_at(line, field + ".id", "'" + placed.id + "' is placed twice; give each placement its own \"id\"");
        for (auto [key, target] : {std::pair{"x", &placed.x}, {"y", &placed.y}}) {
            if (!gauge.contains(key)) fail_at(line, field + "." + key, "expected a whole number");
            *target = int(whole_number(gauge[key], -max_placement, max_placement, at, field + "." + key));
        }
        layout.gauges.push_back(placed);
    }
    return layout;
}

}  // namespace bench
