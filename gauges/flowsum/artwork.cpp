// Pictures of the fuel quantity indicator: the dial with its E to F scale over the upper half,
// the readout window for the pounds digits with its LBS legend, the pointer, and the
// full-dial needle picture, which is see-through everywhere. Each scale mark sits on a point
// of the pointer's calibration table.
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr Point pivot{100, 100};
const std::vector<ScalePoint> pointer_table{
    {44, 95, 0}, {62, 60, 25}, {99, 44, 50}, {137, 60, 75}, {154, 95, 100},
};
const char* const quarter_labels[] = {"E", "1/4", "1/2", "3/4", "F"};

// The string element that writes the pounds figure sits here.
constexpr double readout_x = 77, readout_y = 121, readout_width = 45, readout_height = 19;

constexpr Rgb face_colour = 0x161616;
constexpr Rgb mark_colour = 0xF0F0F0;

void draw_scale(cairo_t* cr) {
    for (int step = 0; step <= 8; ++step) {
        const double value = step * 12.5;
        const bool quarter = step % 2 == 0;
        scale_tick(cr, pointer_table, pivot, value, quarter ? 3 : 2, quarter ? 11 : 6, quarter ? 3 : 1.5, mark_colour);
    }
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double value = quarter * 25.0;
        const double angle = table_direction(pointer_table, pivot, value);
        const double radius = table_radius(pointer_table, pivot, value) + 22;
        const bool letter = quarter == 0 || quarter == 4;
        text_centred(cr, polar(pivot, angle, radius), quarter_labels[quarter], letter ? 16 : 12, Font::gothic_bold,
                     mark_colour);
    }
}

void draw_readout_window(cairo_t* cr) {
    fill_rounded(cr, readout_x - 2.5, readout_y - 2.5, readout_width + 5, readout_height + 5, 3, 0x000000, 0x8C8C8C,
                 1.5);
    text_centred(cr, {pivot.x, readout_y + readout_height + 12}, "LBS", size_for_cap(8), Font::gothic_bold, mark_colour);
}

void dial(cairo_t* cr, int, int) {
    shaded_disc(cr, {pivot.x, pivot.y}, 99.5, 0x9A9A9A, 0x303030);
    cairo_arc(cr, pivot.x, pivot.y, 92, 0, 6.283185307);
    set_colour(cr, face_colour);
    cairo_fill(cr);
    draw_scale(cr);
    // The pointer sweeps the upper half out to 28 pixels and its tail the lower half, so the
    // legend stands below the readout, out of both.
    text_centred(cr, {pivot.x, pivot.y + 68}, "FUEL QTY", size_for_cap(9), Font::gothic_bold, 0xC8C8C8);
    draw_readout_window(cr);
    for (double angle : {0.785, 2.356, 3.927, 5.498}) screw(cr, polar(pivot, angle, 95.5), 3);
}

// A bar pivoting at its centre (28, 5): the light half points at the value, the dark half is
// the tail.
void pointer(cairo_t* cr, int, int) {
    constexpr double pivot_x = 28, axis_y = 5;
    cairo_move_to(cr, 0.5, axis_y - 2.5);
    cairo_line_to(cr, pivot_x, axis_y - 3);
    cairo_line_to(cr, pivot_x, axis_y + 3);
    cairo_line_to(cr, 0.5, axis_y + 2.5);
    cairo_close_path(cr);
    set_colour(cr, 0x505050);
    cairo_fill(cr);
    cairo_move_to(cr, pivot_x, axis_y - 3);
    cairo_line_to(cr, 51, axis_y - 2);
    cairo_line_to(cr, 55.5, axis_y);
    cairo_line_to(cr, 51, axis_y + 2);
    cairo_line_to(cr, pivot_x, axis_y + 3);
    cairo_close_path(cr);
    set_colour(cr, 0xF4F4F4);
    cairo_fill(cr);
    cairo_arc(cr, pivot_x, axis_y, 3.5, 0, 6.283185307);
    set_colour(cr, 0x2A2A2A);
    cairo_fill(cr);
}

// Nothing drawn: the whole picture stays see-through.
void see_through(cairo_t*, int, int) {}

const artwork::Recipe flowsum{"flowsum",
                              {
                                  {0x1000, 200, 200, dial},
                                  {0x2000, 56, 9, pointer},
                                  {0x3000, 200, 200, see_through},
                              }};

}  // namespace
