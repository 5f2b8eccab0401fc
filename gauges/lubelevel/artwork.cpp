// Pictures of the oil quantity dial (placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe lubelevel{"lubelevel",
                                {
                                    {0x1000, 151, 151, flat},
                                    {0x1100, 134, 134, flat},
                                    {0x2000, 72, 8, flat},
                                    {0x2100, 72, 8, flat},
                                }};

}  // namespace
