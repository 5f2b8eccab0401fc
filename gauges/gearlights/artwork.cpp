// Pictures of gearlights (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe gearlights{"gearlights",
                                    {
                                    {0x1000, 226, 218, flat},  // panel, lamps unlit
                                    {0x1500, 74, 218, flat},  // left column, red GEAR UNSAFE lit
                                    {0x1503, 74, 218, flat},  // left column, green LDG GEAR lit
                                    {0x1700, 74, 218, flat},  // nose column, red GEAR UNSAFE lit
                                    {0x1703, 74, 218, flat},  // nose column, green LDG GEAR lit
                                    {0x1900, 74, 218, flat},  // right column, red GEAR UNSAFE lit
                                    {0x1903, 74, 218, flat},  // right column, green LDG GEAR lit
                                    }};

}  // namespace
