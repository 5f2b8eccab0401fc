// Pictures of the throttle quadrant: the root picture is see-through everywhere (the quadrant
// itself belongs to the panel behind), and the two lever knobs, each drawn in the lower rows
// of its picture with the rows above it see-through.
#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

void see_through(cairo_t*, int, int) {}

// A throttle knob: a rounded grip across the top of the visible rows and the lever arm below
// it, with the engine number on the grip.
void draw_knob(cairo_t* cr, double centre_x, double top, double bottom, double grip_width, const char* number) {
    const double grip_height = (bottom - top) * 0.45;
    const double arm_width = 22;
    cairo_pattern_t* shine = cairo_pattern_create_linear(centre_x - arm_width / 2, 0, centre_x + arm_width / 2, 0);
    cairo_pattern_add_color_stop_rgb(shine, 0, 0.25, 0.25, 0.27);
    cairo_pattern_add_color_stop_rgb(shine, 0.4, 0.62, 0.63, 0.66);
    cairo_pattern_add_color_stop_rgb(shine, 1, 0.18, 0.18, 0.2);
    cairo_rectangle(cr, centre_x - arm_width / 2, top + grip_height - 4, arm_width, bottom - top - grip_height + 4);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);

    const double left = centre_x - grip_width / 2;
    cairo_pattern_t* grip = cairo_pattern_create_linear(0, top, 0, top + grip_height);
    cairo_pattern_add_color_stop_rgb(grip, 0, 0.42, 0.42, 0.44);
    cairo_pattern_add_color_stop_rgb(grip, 0.35, 0.2, 0.2, 0.21);
    cairo_pattern_add_color_stop_rgb(grip, 1, 0.08, 0.08, 0.09);
    rounded_rect(cr, left, top, grip_width, grip_height, grip_height / 2.5);
    cairo_set_source(cr, grip);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(grip);
    set_colour(cr, 0x000000);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    text_centred(cr, {centre_x, top + grip_height / 2}, number, 16, Font::sans_bold, 0xF0F0F0);
}

void left_knob(cairo_t* cr, int width, int) { draw_knob(cr, width / 2.0, 84, 171, 92, "1"); }
void right_knob(cairo_t* cr, int width, int) { draw_knob(cr, width / 2.0, 83, 177, 80, "2"); }

const artwork::Recipe powerlevers{"powerlevers",
                                  {
                                      {0x1000, 226, 339, see_through},
                                      {0x2000, 111, 174, left_knob},
                                      {0x3000, 92, 180, right_knob},
                                  }};

}  // namespace
