// A panel layout: where each gauge sits on the panel picture.
//   {"width": 1280, "height": 860, "gauges": [{"name": "adimain", "x": 10, "y": 10}, ...]}
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct PlacedGauge {
    std::string name;
    int x = 0, y = 0;
    int line = 1;  // where it stands in the layout file
};

struct Layout {
    std::filesystem::path file;
    int width = 0, height = 0;
    std::vector<PlacedGauge> gauges;
};

// Throws InputError naming the file, line and field.
Layout read_layout(const std::filesystem::path& file);

}  // namespace bench
