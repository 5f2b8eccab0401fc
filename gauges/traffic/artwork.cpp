// Pictures of traffic (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe traffic{"traffic",
                                 {
                                    {0x1000, 435, 435, flat},  // face
                                    {0x2000, 167, 14, flat},  // needle
                                 }};

}  // namespace
