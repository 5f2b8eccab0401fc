// A panel layout: where each gauge sits on the panel picture.
//   {"width": 1280, "height": 860, "background": "panel.png",
//    "gauges": [{"name": "adimain", "x": 10, "y": 10}, ...]}
// "background" (optional) names a PNG, relative to the layout's folder, drawn at the panel's
// top-left corner under the gauges: the panel's own picture, which shows through a gauge's
// see-through parts (the throttle quadrant around the lever knobs, say). Without it the panel
// is plain grey.
// A layout may also stand inside a scenario ("layout": {...}), as a saved recording carries the
// panel it was made on; its background then comes with it as "background_png", the PNG file
// in base64.
// A gauge placed more than once gives each placement an "id" ("adi_captain"), by which
// scenarios address it; each placement is its own loaded module with its own state.
#pragma once

#include <filesystem>
#include <optional>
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
    std::string background_png;        // the background's PNG bytes, when carried inline
    std::vector<PlacedGauge> gauges;
};

// Throws InputError naming the file, line and field.
Layout read_layout(const std::filesystem::path& file);
// The layout a scenario file names (a path relative to it), carries ("layout": {...}), or
// finds as the nearest panel.json in its folder or above. Throws InputError.
Layout scenario_panel(const std::filesystem::path& scenario_file);

std::string base64_encode(const std::string& bytes);
// Empty when `text` is not base64.
std::optional<std::string> base64_decode(const std::string& text);

}  // namespace bench
