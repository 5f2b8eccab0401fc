// Drawing helpers the gauge recipes share: colours, text centred at a point, dial scales that
// follow a needle's calibration table, lamp faces and rounded buttons.
//
// Coordinates are continuous Cairo coordinates: a needle's pivot (x, y) and its table points
// are the points (x, y) themselves, not pixel centres. A needle picture is drawn with its axis
// along the line y = offset_y through its offset point, pointing to +x, so that a renderer that
// places the offset point on the pivot and turns +x towards a table point lays the axis over
// that point's mark.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace artwork {

using Rgb = uint32_t;  // 0xRRGGBB

struct Point {
    double x;
    double y;
};

// One calibration point of a needle: where it points on the dial at `value`.
struct ScalePoint {
    double x;
    double y;
    double value;
};

enum class Font { sans, sans_bold, narrow_bold, gothic, gothic_bold };

// The font size whose capital letters are `cap` pixels tall (the sans and narrow faces).
constexpr double size_for_cap(double cap) { return cap / 0.688; }

void set_colour(cairo_t* cr, Rgb colour);
void set_colour(cairo_t* cr, Rgb colour, double alpha);

// Adds a rounded rectangle to the current path.
void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius);

// Fills a rounded rectangle, then strokes its rim when `rim_width` > 0.
void fill_rounded(cairo_t* cr, double x, double y, double width, double height, double radius, Rgb fill, Rgb rim = 0,
                  double rim_width = 0);

// Draws `text` with its ink box centred on `centre`.
void text_centred(cairo_t* cr, Point centre, const std::string& text, double size, Font font, Rgb colour);

// Draws lines of text, the block centred on `centre`, one line every `size * spacing` pixels.
void lines_centred(cairo_t* cr, Point centre, const std::vector<std::string>& lines, double size, Font font, Rgb colour,
                   double spacing = 1.2);

// Direction in radians (screen coordinates, y down) from `from` to `to`.
double direction(Point from, Point to);

// The direction a needle pivoted at `pivot` shows for `value`: at a table point it points at
// that point; between two points it turns linearly in value between their directions, the
// shorter way round. Values outside the table hold the end points' directions.
double table_direction(const std::vector<ScalePoint>& table, Point pivot, double value);

// The distance from the pivot of the dial's marks for `value`: the table points' own
// distances, linear in value between them, so marks run through every table point.
double table_radius(const std::vector<ScalePoint>& table, Point pivot, double value);

// A straight tick along `angle` from radius `inner` to `outer` around `centre`.
void radial_tick(cairo_t* cr, Point centre, double angle, double inner, double outer, double width, Rgb colour);

// The point at `radius` along `angle` from `centre`.
Point polar(Point centre, double angle, double radius);

// A dial tick at `value` of a calibrated needle, reaching `inside` pixels inside and
// `outside` pixels outside the mark radius of that value.
void scale_tick(cairo_t* cr, const std::vector<ScalePoint>& table, Point pivot, double value, double inside,
                double outside, double width, Rgb colour);

// A rectangular annunciator lens with a legend: `lens` behind, `legend` lines on it.
void lamp_face(cairo_t* cr, double x, double y, double width, double height, Rgb lens, Rgb rim,
               const std::vector<std::string>& legend, double text_size, Rgb legend_colour,
               Font font = Font::sans_bold);

// A round screw head.
void screw(cairo_t* cr, Point centre, double radius);

// A flat radial gradient disc from `inner` at the centre to `outer` at `radius`.
void shaded_disc(cairo_t* cr, Point centre, double radius, Rgb inner, Rgb outer);

}  // namespace artwork
