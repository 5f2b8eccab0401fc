// Pictures of limitsel (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe limitsel{"limitsel",
                                  {
                                    {0xFF, 157, 99, flat},  // panel face
                                    {0x1000, 44, 44, flat},  // lamp off
                                    {0x1003, 44, 44, flat},  // T.O. lit
                                    {0x2000, 44, 44, flat},  // lamp off
                                    {0x2003, 44, 44, flat},  // GA lit
                                    {0x3000, 44, 44, flat},  // lamp off
                                    {0x3003, 44, 44, flat},  // CL lit
                                    {0x4000, 44, 44, flat},  // lamp off
                                    {0x4003, 44, 44, flat},  // CR lit
                                    {0x5000, 44, 44, flat},  // lamp off
                                    {0x5003, 44, 44, flat},  // MCT lit
                                    {0x6000, 44, 44, flat},  // lamp off
                                    {0x6003, 44, 44, flat},  // TO FLX lit
                                  }};

}  // namespace
