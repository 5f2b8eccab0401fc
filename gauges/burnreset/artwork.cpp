// Pictures of the fuel burn reset switch: the plate with its legend and a red-ringed switch
// seat, and the toggle lever down and up. The lever pictures sit at (12, 65) on the plate, so
// the seat is centred under the lever's pivot.
#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr Point lever_position{12, 65};
constexpr Point lever_pivot{14, 16};  // in the lever pictures
constexpr Point seat{lever_position.x + lever_pivot.x, lever_position.y + lever_pivot.y};

void plate(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0.5, 0.5, width - 1, height - 1, 4, 0x5C6064, 0x2C2E30, 1);
    screw(cr, {width / 2.0, 7}, 3);
    screw(cr, {width / 2.0, height - 7.0}, 3);
    // Three lines at one pitch between the top screw and the lever's upper reach (y 64).
    lines_centred(cr, {width / 2.0, 37}, {"FUEL", "USED", "RESET"}, size_for_cap(8), Font::sans_bold, 0xF0F0F0, 1.3);
    cairo_arc(cr, seat.x, seat.y, 13, 0, 6.283185307);
    set_colour(cr, 0xD02020);
    cairo_fill(cr);
    cairo_arc(cr, seat.x, seat.y, 10, 0, 6.283185307);
    set_colour(cr, 0x1A1A1A);
    cairo_fill(cr);
}

// The lever's nut on the seat and its bat pointing up (`up`) or down from the pivot.
void draw_lever(cairo_t* cr, bool up) {
    const double sign = up ? -1 : 1;
    const double end_y = lever_pivot.y + sign * 12;
    cairo_move_to(cr, lever_pivot.x - 3, lever_pivot.y);
    cairo_line_to(cr, lever_pivot.x - 4.5, end_y);
    cairo_line_to(cr, lever_pivot.x + 4.5, end_y);
    cairo_line_to(cr, lever_pivot.x + 3, lever_pivot.y);
    cairo_close_path(cr);
    set_colour(cr, 0xB8B8B8);
    cairo_fill(cr);
    shaded_disc(cr, {lever_pivot.x, end_y}, 4.5, 0xFFFFFF, 0x808080);
    shaded_disc(cr, lever_pivot, 6, 0xE0E0E0, 0x606060);
}

void lever_down(cairo_t* cr, int, int) { draw_lever(cr, false); }
void lever_up(cairo_t* cr, int, int) { draw_lever(cr, true); }

const artwork::Recipe burnreset{"burnreset",
                                {
                                    {0x64, 51, 113, plate},
                                    {0xC8, 28, 32, lever_down},
                                    {0xCB, 28, 32, lever_up},
                                }};

}  // namespace
