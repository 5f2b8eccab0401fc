// Pictures of burnreset (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe burnreset{"burnreset",
                                   {
                                    {0x64, 51, 113, flat},  // plate
                                    {0xC8, 28, 32, flat},  // lever down
                                    {0xCB, 28, 32, flat},  // lever up
                                   }};

}  // namespace
