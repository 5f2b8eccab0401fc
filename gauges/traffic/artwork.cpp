// Pictures of the traffic display: the face with the vertical speed scale around its rim (0 at
// 9 o'clock, climb clockwise over the top, descent under the bottom, both 6s at 3 o'clock),
// the ring of twelve dots and the own-aircraft symbol, and the arrow needle. The scale is not
// linear: every mark is placed by the needle's calibration table, and the numbered marks sit
// on its points. The needle reaches 175 pixels from the pivot at every value, so the numerals
// stand outside the marks, in the ring the needle never reaches.
#include <cmath>
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr Point pivot{214, 218};
const std::vector<ScalePoint> needle_table{
    {393, 235, -6000}, {362, 318, -4000}, {252, 395, -2000}, {123, 374, -1000}, {58, 308, -500}, {37, 220, 0},
    {60, 130, 500},    {123, 66, 1000},   {253, 48, 2000},   {363, 122, 4000},  {393, 205, 6000},
};

constexpr Rgb violet = 0xC8B4FF;
constexpr double face_radius = 214;

struct Label {
    double fpm;
    const char* text;
};

// Minor marks between the numbered ones, in feet per minute (both signs are drawn).
const double minor_marks[] = {100, 200, 300, 400, 600, 700, 800, 900, 1500, 3000, 5000};
const Label labels[] = {{500, ".5"}, {1000, "1"}, {2000, "2"}, {4000, "4"}};
constexpr double numeral_gap = 19;  // from a mark's table radius to its numeral's centre
constexpr double numeral_size = 22;

void draw_scale(cairo_t* cr) {
    for (const ScalePoint& point : needle_table) scale_tick(cr, needle_table, pivot, point.value, 14, 6, 4, violet);
    for (double fpm : minor_marks)
        for (double sign : {1.0, -1.0}) scale_tick(cr, needle_table, pivot, sign * fpm, 6, 6, 2, violet);
    for (const Label& label : labels)
        for (double sign : {1.0, -1.0}) {
            const double value = sign * label.fpm;
            const double radius = table_radius(needle_table, pivot, value) + numeral_gap;
            text_centred(cr, polar(pivot, table_direction(needle_table, pivot, value), radius), label.text,
                         numeral_size, Font::sans_bold, violet);
        }
    text_centred(cr, polar(pivot, table_direction(needle_table, pivot, 0), table_radius(needle_table, pivot, 0) + 16),
                 "0", numeral_size, Font::sans_bold, violet);
    // The two 6 marks meet at 3 o'clock: one number between them.
    const double six = (table_direction(needle_table, pivot, 6000) + table_direction(needle_table, pivot, -6000)) / 2;
    text_centred(cr, polar(pivot, six, table_radius(needle_table, pivot, 6000) + 16), "6", numeral_size,
                 Font::sans_bold, violet);
}

// The range ring of twelve dots and the own-aircraft chevron at the pivot.
void draw_ring_and_aircraft(cairo_t* cr) {
    for (int hour = 0; hour < 12; ++hour) {
        const Point dot = polar(pivot, hour * M_PI / 6, 72);
        cairo_new_sub_path(cr);
        cairo_arc(cr, dot.x, dot.y, 3.5, 0, 2 * M_PI);
    }
    set_colour(cr, violet);
    cairo_fill(cr);
    cairo_move_to(cr, pivot.x, pivot.y - 16);
    cairo_line_to(cr, pivot.x + 11, pivot.y + 12);
    cairo_line_to(cr, pivot.x, pivot.y + 6);
    cairo_line_to(cr, pivot.x - 11, pivot.y + 12);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void face(cairo_t* cr, int, int) {
    cairo_arc(cr, pivot.x + 3.5, pivot.y - 0.5, 217, 0, 2 * M_PI);
    set_colour(cr, 0x202024);
    cairo_fill(cr);
    cairo_arc(cr, pivot.x, pivot.y, face_radius, 0, 2 * M_PI);
    set_colour(cr, 0x000000);
    cairo_fill(cr);
    draw_scale(cr);
    draw_ring_and_aircraft(cr);
}

// A light blue arrow pointing right; its pivot (-8, 7) lies left of the picture.
void needle(cairo_t* cr, int, int) {
    constexpr double axis_y = 7;
    cairo_move_to(cr, 0, axis_y - 2);
    cairo_line_to(cr, 146, axis_y - 2);
    cairo_line_to(cr, 146, axis_y - 6.5);
    cairo_line_to(cr, 167, axis_y);
    cairo_line_to(cr, 146, axis_y + 6.5);
    cairo_line_to(cr, 146, axis_y + 2);
    cairo_line_to(cr, 0, axis_y + 2);
    cairo_close_path(cr);
    set_colour(cr, 0x9CD8FF);
    cairo_fill(cr);
}

const artwork::Recipe traffic{"traffic",
                              {
                                  {0x1000, 435, 435, face},
                                  {0x2000, 167, 14, needle},
                              }};

}  // namespace
