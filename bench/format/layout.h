// A panel layout: where each gauge sits on the panel picture.
//   {"width": 1280, "height": 860, "background": "panel.png",
//    "gauges": [{"name": "adimain", "x": 10, "y": 10}, ...]}
// "background" (optional) names a PNG, relative to the layout's folder, drawn at the panel's
// top-left corner under the gauges: the panel's own picture, which shows through a gauge's
// see-through parts (the throttle quadrant around the lever knobs, say). Without it the panel
// is plain grey.
// A gauge placed more than once gives each placement an "id" ("adi_captain"), by which
// scenarios address it; each placement is its own loaded module with its own state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct PlacedGauge {
    std::string name;
    int x = 0, y = 0;
    std::string id;  // the placement's name in scenarios; default the gauge's name
    int line = 1;  // where it stands in the layout file
};

struct Layout {
    std::filesystem::path file;
    int width = 0, height = 0;
    std::filesystem::path background;  // empty: none
    std::vector<PlacedGauge> gauges;
};

// Throws InputError naming the file, line and field.
Layout read_layout(const std::filesystem::path& file);

}  // namespace bench
