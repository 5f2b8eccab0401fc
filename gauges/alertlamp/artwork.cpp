// Pictures of alertlamp (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe alertlamp{"alertlamp",
                                   {
                                    {0x100, 49, 31, flat},  // lamp dark
                                    {0x101, 49, 31, flat},  // lamp lit
                                   }};

}  // namespace
