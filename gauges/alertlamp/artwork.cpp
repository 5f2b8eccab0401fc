// Pictures of the master warning lamp: dark (a legend on a dark red face) and lit (a white
// legend on bright red). Both share one outline, so the lit picture covers the dark one.
#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

void draw_lamp(cairo_t* cr, int width, int height, Rgb lens, Rgb legend) {
    fill_rounded(cr, 0, 0, width, height, 3, 0x000000);
    lamp_face(cr, 2, 2, width - 4, height - 4, lens, 0x3A3A3A, {"MASTER", "WARNING"}, size_for_cap(7.5), legend,
              Font::narrow_bold);
}

void dark(cairo_t* cr, int width, int height) { draw_lamp(cr, width, height, 0x4A0C0C, 0x9A5A5A); }
void lit(cairo_t* cr, int width, int height) { draw_lamp(cr, width, height, 0xF02020, 0xFFFFFF); }

const artwork::Recipe alertlamp{"alertlamp",
                                {
                                    {0x100, 49, 31, dark},
                                    {0x101, 49, 31, lit},
                                }};

}  // namespace
