// panel_backdrop LAYOUT OUT.png: draws the bench's panel picture for a layout, the picture its
// "background" names: the panel grey, and under each placed gauge that draws no picture of its
// own what a panel author puts there (the throttle quadrant around powerlevers' two knobs).
// The PNG is written by Cairo's own encoder, so the same drawing gives the same bytes.
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "draw.h"

namespace {

using namespace artwork;

// powerlevers in gauge pixels: the knobs' levers move along x 57 (left) and 163 (right); a
// grip's centre stands at y 222 at idle and 77 at full thrust (16383 × 0.00885 pixels higher).
constexpr double left_lever_x = 57, right_lever_x = 163;
constexpr double idle_y = 222, full_y = 77;

void draw_slot(cairo_t* cr, double x) {
    fill_rounded(cr, x - 7, full_y - 30, 14, idle_y - full_y + 75, 7, 0x050505, 0x4A4F55, 1.5);
}

// The throttle quadrant: housing, the two slots the levers run in, and the thrust scale
// between them, idle at the bottom and full thrust at the top.
void draw_quadrant(cairo_t* cr, int width, int height) {
    cairo_pattern_t* housing = cairo_pattern_create_linear(0, 0, width, 0);
    cairo_pattern_add_color_stop_rgb(housing, 0, 0.13, 0.14, 0.15);
    cairo_pattern_add_color_stop_rgb(housing, 0.5, 0.22, 0.23, 0.25);
    cairo_pattern_add_color_stop_rgb(housing, 1, 0.13, 0.14, 0.15);
    rounded_rect(cr, 1, 1, width - 2, height - 2, 10);
    cairo_set_source(cr, housing);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(housing);
    set_colour(cr, 0x0A0A0A);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);

    draw_slot(cr, left_lever_x);
    draw_slot(cr, right_lever_x);

    const double middle = (left_lever_x + right_lever_x) / 2;
    cairo_set_line_width(cr, 2);
    for (int step = 0; step <= 4; ++step) {
        const double y = idle_y - (idle_y - full_y) * step / 4;
        const double half = step % 2 == 0 ? 14 : 8;
        set_colour(cr, 0xE8E8E8);
        cairo_move_to(cr, middle - half, y);
        cairo_line_to(cr, middle + half, y);
        cairo_stroke(cr);
    }
    text_centred(cr, {middle, 22}, "THRUST", 13, Font::sans_bold, 0xE8E8E8);
    text_centred(cr, {middle, full_y - 42}, "FULL", 11, Font::sans_bold, 0xE8E8E8);
    text_centred(cr, {middle, height - 22.0}, "IDLE", 13, Font::sans_bold, 0xE8E8E8);
}

// What the panel supplies under each gauge that draws no picture of its own, at the gauge's size.
struct Behind {
    int width, height;
    std::function<void(cairo_t*, int, int)> draw;
};
const std::map<std::string, Behind> behind = {
    {"powerlevers", {226, 339, draw_quadrant}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: panel_backdrop LAYOUT OUT.png\n");
        return 2;
    }
    nlohmann::json layout;
    try {
        layout = nlohmann::json::parse(std::ifstream(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "panel_backdrop: %s: %s\n", argv[1], error.what());
        return 2;
    }
    cairo_surface_t* panel =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout["width"].get<int>(), layout["height"].get<int>());
    cairo_t* cr = cairo_create(panel);
    set_colour(cr, 0x292E33);  // the bench's panel grey
    cairo_paint(cr);
    for (const auto& placed : layout["gauges"]) {
        const auto draw = behind.find(placed["name"].get<std::string>());
        if (draw == behind.end()) continue;
        cairo_save(cr);
        cairo_translate(cr, placed["x"].get<int>(), placed["y"].get<int>());
        draw->second.draw(cr, draw->second.width, draw->second.height);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(panel, argv[2]);
    cairo_surface_destroy(panel);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "panel_backdrop: %s: %s\n", argv[2], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
