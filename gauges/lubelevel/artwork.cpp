// Pictures of the oil quantity dial: the dial with its bezel, the lit face laid over it at
// (8, 8), and the needle in grey and in warm lit colours. The scale marks run through the
// needle's two calibration points (0 and 4.75 gallons), so a needle turned to a value points
// at its mark. The needle's tip reaches 51.5 pixels from the pivot and its tail 12: the
// numerals stand in the ring between the tip and the marks, and the legends below the tail's
// reach, so neither is ever covered.
#include <cstdio>
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

// Where the needle pivots on the dial and where it points at 0 and at 4.75 gallons.
constexpr Point pivot{75, 75};
const std::vector<ScalePoint> needle_table{{113, 21, 0.0}, {33, 24, 4.75}};

constexpr Point lit_face_position{8, 8};
constexpr double face_radius = 67;
constexpr double needle_pivot_x = 20;  // the needle's offset point (20, 3)
constexpr double needle_axis_y = 3;
constexpr double numeral_radius = 56.5;                   // the tip reaches 51.5
constexpr double mark_inside = 5, half_mark_inside = 3;  // inward from the table's radius

struct Palette {
    Rgb face;
    Rgb marks;
    Rgb legend;
};

constexpr Palette unlit{0x141414, 0xF2F2F2, 0xD0D0D0};
constexpr Palette lit{0x1A1008, 0xFFB347, 0xF09030};

// The face, its scale from 0 to 4 (with the calibration end at 4.75) and its legends, drawn
// in dial coordinates.
void draw_face(cairo_t* cr, const Palette& colours) {
    cairo_arc(cr, pivot.x, pivot.y, face_radius, 0, 6.283185307);
    set_colour(cr, colours.face);
    cairo_fill(cr);

    // The scale's base arc runs through both calibration points.
    const double start = table_direction(needle_table, pivot, 0.0);
    const double end = table_direction(needle_table, pivot, 4.75);
    cairo_new_path(cr);
    cairo_arc_negative(cr, pivot.x, pivot.y, table_radius(needle_table, pivot, 0.0) - 1, start, end);
    set_colour(cr, colours.marks);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    // Half-gallon marks from 0 to 4, whole gallons long and numbered, and the stop at 4.75.
    for (int half = 0; half <= 8; ++half) {
        const double value = half / 2.0;
        const bool whole = half % 2 == 0;
        scale_tick(cr, needle_table, pivot, value, whole ? mark_inside : half_mark_inside, 1, whole ? 3 : 1.5,
                   colours.marks);
        if (!whole) continue;
        char label[4];
        std::snprintf(label, sizeof label, "%d", half / 2);
        text_centred(cr, polar(pivot, table_direction(needle_table, pivot, value), numeral_radius), label,
                     size_for_cap(8), Font::sans_bold, colours.marks);
    }
    scale_tick(cr, needle_table, pivot, 4.75, half_mark_inside, 1, 2, colours.marks);
    text_centred(cr, {pivot.x, pivot.y + 30}, "OIL QTY", size_for_cap(10), Font::sans_bold, colours.legend);
    text_centred(cr, {pivot.x, pivot.y + 48}, "GAL", size_for_cap(8), Font::sans_bold, colours.legend);
}

void dial(cairo_t* cr, int, int) {
    // Bezel: a dark ring with a light upper edge.
    shaded_disc(cr, {pivot.x + 0.5, pivot.y + 0.5}, 75, 0x8A8A8A, 0x2A2A2A);
    cairo_arc(cr, pivot.x, pivot.y, 71, 0, 6.283185307);
    set_colour(cr, 0x1C1C1C);
    cairo_fill(cr);
    draw_face(cr, unlit);
    for (double angle : {0.785, 2.356, 3.927, 5.498}) screw(cr, polar(pivot, angle, 71), 3.5);
}

void lit_dial(cairo_t* cr, int, int) {
    cairo_translate(cr, -lit_face_position.x, -lit_face_position.y);
    draw_face(cr, lit);
}

// A needle pointing right from its pivot, with a short counterweight tail (12 pixels).
void draw_needle(cairo_t* cr, Rgb body, Rgb hub) {
    cairo_move_to(cr, 8, needle_axis_y - 2.5);
    cairo_line_to(cr, 64, needle_axis_y - 1.5);
    cairo_line_to(cr, 71.5, needle_axis_y);
    cairo_line_to(cr, 64, needle_axis_y + 1.5);
    cairo_line_to(cr, 8, needle_axis_y + 2.5);
    cairo_close_path(cr);
    set_colour(cr, body);
    cairo_fill(cr);
    cairo_arc(cr, needle_pivot_x, needle_axis_y, 3, 0, 6.283185307);
    set_colour(cr, hub);
    cairo_fill(cr);
}

void needle(cairo_t* cr, int, int) { draw_needle(cr, 0xC8C8C8, 0x707070); }
void lit_needle(cairo_t* cr, int, int) { draw_needle(cr, 0xFFC060, 0x905020); }

const artwork::Recipe lubelevel{"lubelevel",
                                {
                                    {0x1000, 151, 151, dial},
                                    {0x1100, 134, 134, lit_dial},
                                    {0x2000, 72, 8, needle},
                                    {0x2100, 72, 8, lit_needle},
                                }};

}  // namespace
