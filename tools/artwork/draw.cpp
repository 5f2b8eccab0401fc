/*
 * Draws the shared pieces of gauge artwork with Cairo: colours unpacked from 0xRRGGBB, rounded
 * panels, centred text, calibrated dial ticks, lamp faces, screws and shaded discs. Dial placement
 * finds the two calibration points around a value with segment_of. It then interpolates either the
 * direction from the pivot (table_direction, turning the shorter way) or the distance
 * (table_radius) by the same fraction. scale_tick joins both into a tick through polar. Colour,
 * font and line settings stay on the context after each helper returns, so callers set their own
 * before drawing.
 */
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace artwork {
namespace {

constexpr double pi = 3.14159265358979323846;

// Takes bits 16 to 23 and scales 0..255 to Cairo's 0..1; for 0xFF8000, red is 1.0, green 128/255 ≈
// 0.502 and blue 0.
double red(Rgb c) { return double(c >> 16 & 0xFF) / 255.0; }
double green(Rgb c) { return double(c >> 8 & 0xFF) / 255.0; }
double blue(Rgb c) { return double(c & 0xFF) / 255.0; }

void select_font(cairo_t* cr, Font font, double size) {
    // Only narrow_bold maps to the narrow family; sans and sans_bold share the plain family and
    // differ only in weight.
    const bool gothic = font == Font::gothic || font == Font::gothic_bold;
    const bool bold = font == Font::sans_bold || font == Font::narrow_bold || font == Font::gothic_bold;
    const char* family = gothic ? "URW Gothic" : font == Font::narrow_bold ? "Liberation Sans Narrow" : "Liberation Sans";
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Turn from angle a to angle b the shorter way round, in (-pi, pi].
double shortest_turn(double a, double b) {
    // std::remainder gives a result in [-pi, pi]; for a = 3.0 and b = -3.0, b - a = -6.0 becomes
    // about 0.283, a small turn across the ±pi seam instead of nearly a full circle back.
    double turn = std::remainder(b - a, 2 * pi);
    // An exact half turn can come back as -pi; mapping it to +pi keeps the range (-pi, pi] so ties
    // always turn the same way.
    return turn == -pi ? pi : turn;
}

// The two table points around `value` and how far between them it lies.
struct Segment {
    const ScalePoint* low;
    const ScalePoint* high;
    double fraction;
};

// The table must be sorted by ascending value. The returned pointers point into `table` and are
// valid only while it is unchanged. For values 0, 50, 100 and value 75, the result is low 50, high
// 100, fraction 0.5.
Segment segment_of(const std::vector<ScalePoint>& table, double value) {
    if (table.size() < 2) throw std::invalid_argument("a needle table needs two points");
    if (value <= table.front().value) return {&table[0], &table[1], 0.0};
    if (value >= table.back().value) return {&table[table.size() - 2], &table.back(), 1.0};
    // Starting at 1 is safe because value already lies above the first point. The loop stops
    // before the end because value lies below the last point.
    size_t i = 1;
    while (table[i].value < value) ++i;
    const ScalePoint& low = table[i - 1];
    const ScalePoint& high = table[i];
    // The divisor is never zero: low.value < value <= high.value, even when the table holds
    // duplicate values.
    return {&low, &high, (value - low.value) / (high.value - low.value)};
}

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

void set_colour(cairo_t* cr, Rgb colour) { cairo_set_source_rgb(cr, red(colour), green(colour), blue(colour)); }

void set_colour(cairo_t* cr, Rgb colour, double alpha) {
    cairo_set_source_rgba(cr, red(colour), green(colour), blue(colour), alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // A new sub-path keeps the corners from joining any earlier current point. cairo_arc draws the
    // straight sides between the four quarter arcs.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, pi / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, pi / 2, pi);
    cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, double x, double y, double width, double height, double radius, Rgb fill, Rgb rim,
                  double rim_width) {
    rounded_rect(cr, x, y, width, height, radius);
    set_colour(cr, fill);
    if (rim_width <= 0) {
        cairo_fill(cr);
        return;
    }
    // The rectangle path is kept for the rim stroke. The stroke is centred on the edge, so half
    // its width falls outside the rectangle.
    cairo_fill_preserve(cr);
    set_colour(cr, rim);
    cairo_set_line_width(cr, rim_width);
    cairo_stroke(cr);
}

void text_centred(cairo_t* cr, Point centre, const std::string& text, double size, Font font, Rgb colour) {
    select_font(cr, font, size);
    cairo_text_extents_t ink;
    cairo_text_extents(cr, text.c_str(), &ink);
    // Subtracting the bearings moves from the ink's top-left corner to the text origin. For ink 20
    // wide with x_bearing 1 at centre.x 100, the origin is 89 and the ink spans 90 to 110.
    cairo_move_to(cr, centre.x - ink.x_bearing - ink.width / 2, centre.y - ink.y_bearing - ink.height / 2);
    set_colour(cr, colour);
    cairo_show_text(cr, text.c_str());
    // show_text leaves a current point, and later path building would start from it.
    cairo_new_path(cr);
}

void lines_centred(cairo_t* cr, Point centre, const std::vector<std::string>& lines, double size, Font font, Rgb colour,
                   double spacing) {
    // Lines sit on common baselines so that letters of equal height line up across lamps.
    select_font(cr, font, size);
    cairo_font_extents_t font_box;
    cairo_font_extents(cr, &font_box);
    const double cap = font_box.ascent * 0.72;  // cap height of these fonts, near enough
    const double step = size * spacing;
    // For 3 lines at size 10 and spacing 1.2, step is 12, so baselines lie at -12, 0 and +12 from
    // centre.y. Each is shifted down by cap/2, which centres the capitals on those rows.
    const double first_baseline = centre.y - step * double(lines.size() - 1) / 2 + cap / 2;
    set_colour(cr, colour);
    for (size_t i = 0; i < lines.size(); ++i) {
        cairo_text_extents_t ink;
        cairo_text_extents(cr, lines[i].c_str(), &ink);
        cairo_move_to(cr, centre.x - ink.x_bearing - ink.width / 2, first_baseline + step * double(i));
        cairo_show_text(cr, lines[i].c_str());
    }
    cairo_new_path(cr);
}

double direction(Point from, Point to) { return std::atan2(to.y - from.y, to.x - from.x); }

double table_direction(const std::vector<ScalePoint>& table, Point pivot, double value) {
    const Segment s = segment_of(table, value);
    const double a = direction(pivot, {s.low->x, s.low->y});
    const double b = direction(pivot, {s.high->x, s.high->y});
    // The result can fall outside (-pi, pi] when the shorter turn crosses the seam; this is
    // harmless for cos and sin in polar.
    return a + shortest_turn(a, b) * s.fraction;
}

double table_radius(const std::vector<ScalePoint>& table, Point pivot, double value) {
    const Segment s = segment_of(table, value);
    const double a = distance(pivot, {s.low->x, s.low->y});
    const double b = distance(pivot, {s.high->x, s.high->y});
    return a + (b - a) * s.fraction;
}

Point polar(Point centre, double angle, double radius) {
    return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
}

void radial_tick(cairo_t* cr, Point centre, double angle, double inner, double outer, double width, Rgb colour) {
    const Point a = polar(centre, angle, inner);
    const Point b = polar(centre, angle, outer);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    set_colour(cr, colour);
    cairo_set_line_width(cr, width);
    // Butt caps end the tick exactly at `inner` and `outer`, without extending past them.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

void scale_tick(cairo_t* cr, const std::vector<ScalePoint>& table, Point pivot, double value, double inside,
                double outside, double width, Rgb colour) {
    const double angle = table_direction(table, pivot, value);
    const double radius = table_radius(table, pivot, value);
    radial_tick(cr, pivot, angle, radius - inside, radius + outside, width, colour);
}

void lamp_face(cairo_t* cr, double x, double y, double width, double height, Rgb lens, Rgb rim,
               const std::vector<std::string>& legend, double text_size, Rgb legend_colour, Font font) {
    // The half-pixel inset with a 1-pixel rim puts the whole stroke inside the given box, covering
    // whole pixel columns x to x+1.
    fill_rounded(cr, x + 0.5, y + 0.5, width - 1, height - 1, 2.5, lens, rim, 1.0);
    lines_centred(cr, {x + width / 2, y + height / 2}, legend, text_size, font, legend_colour);
}

void screw(cairo_t* cr, Point centre, double radius) {
    shaded_disc(cr, centre, radius, 0xB8B8B8, 0x505050);
    // The slot runs from (-0.7r, +0.25r) to (+0.7r, -0.25r), a tilted line across the head. Its
    // width never drops below one pixel.
    cairo_move_to(cr, centre.x - radius * 0.7, centre.y + radius * 0.25);
    cairo_line_to(cr, centre.x + radius * 0.7, centre.y - radius * 0.25);
    set_colour(cr, 0x202020);
    cairo_set_line_width(cr, std::max(1.0, radius * 0.3));
    cairo_stroke(cr);
}

void shaded_disc(cairo_t* cr, Point centre, double radius, Rgb inner, Rgb outer) {
    cairo_pattern_t* shade =
        cairo_pattern_create_radial(centre.x - radius * 0.3, centre.y - radius * 0.3, 0, centre.x, centre.y, radius);
    cairo_pattern_add_color_stop_rgb(shade, 0, red(inner), green(inner), blue(inner));
    cairo_pattern_add_color_stop_rgb(shade, 1, red(outer), green(outer), blue(outer));
    // Clears any leftover path so the fill covers only this disc.
    cairo_new_path(cr);
    cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * pi);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    // The context keeps its own reference to the source pattern, so releasing ours here is
    // correct.
    cairo_pattern_destroy(shade);
}

}  // namespace artwork
