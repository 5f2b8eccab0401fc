// Pictures of extinguisher (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe extinguisher{"extinguisher",
                                      {
                                    {0xFF, 333, 149, flat},  // panel face
                                    {0x1000, 163, 206, flat},  // left handle upright, unlit
                                    {0x1003, 163, 206, flat},  // left handle turned to 1, lit
                                    {0x1006, 163, 206, flat},  // left handle turned to 2, lit
                                    {0x1009, 163, 206, flat},  // left handle upright, lit
                                    {0x1100, 163, 206, flat},  // right handle upright, unlit
                                    {0x1103, 163, 206, flat},  // right handle turned to 1, lit
                                    {0x1106, 163, 206, flat},  // right handle turned to 2, lit
                                    {0x1109, 163, 206, flat},  // right handle upright, lit
                                    {0x1200, 58, 29, flat},  // AGENT 1 LOW light
                                    {0x1210, 58, 29, flat},  // AGENT 2 LOW light
                                      }};

}  // namespace
