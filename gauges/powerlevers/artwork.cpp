// Pictures of powerlevers (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe powerlevers{"powerlevers",
                                     {
                                    {0x1000, 226, 339, flat},  // root image, all black
                                    {0x2000, 111, 174, flat},  // left lever knob
                                    {0x3000, 92, 180, flat},  // right lever knob
                                     }};

}  // namespace
