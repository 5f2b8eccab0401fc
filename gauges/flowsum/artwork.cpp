// Pictures of flowsum (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe flowsum{"flowsum",
                                 {
                                    {0x1000, 200, 200, flat},  // dial face
                                    {0x2000, 56, 9, flat},  // pointer
                                    {0x3000, 200, 200, flat},  // full-dial needle image, all see-through
                                 }};

}  // namespace
